#pragma once
// The class library's panel: a frame that draws its caption centred behind
// its child controls, with an optional raised or lowered outer bevel, and a
// click event. The caption is also the panel's accessible name.
#include <QFrame>
#include <QString>

namespace ui {

class Panel : public QFrame {
    Q_OBJECT
public:
    enum class Bevel { None, Raised, Lowered };

    explicit Panel(QWidget* parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString& caption);

    Bevel outerBevel() const { return m_bevel; }
    void setOuterBevel(Bevel bevel);

signals:
    // A left press and release inside the panel itself.
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_caption;
    Bevel m_bevel = Bevel::None;
    bool m_pressed = false;
};

} // namespace ui
