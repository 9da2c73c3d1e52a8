/*
 * Shows one field's text in a plain text editor and stores what was typed when the link asks for
 * it. Values come in through showValue(), the first change by the user starts the edit in
 * userEdited(), and handOver() writes the result.
 */
#include "ui/db_memo.h"

#include "dataset/fields.h"
#include "ui/application.h"

#include <QTextDocument>

namespace ui {

namespace {

QString shownForm(QString stored)
{
    return stored.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

DbMemo::DbMemo(QWidget* parent)
    : QPlainTextEdit(parent), m_link([this] { showValue(); }, [this] { handOver(); })
{
    setReadOnly(true);
    setTabChangesFocus(true);
    connect(this, &QPlainTextEdit::textChanged, this, &DbMemo::userEdited);
}

DbMemo::~DbMemo() = default;

void DbMemo::setDataSource(dataset::DataSource* source)
{
    m_link.setDataSource(source);
}

void DbMemo::setDataField(const QString& fieldName)
{
    m_link.setFieldName(fieldName);
}

void DbMemo::setScrollBarsShown(bool shown)
{
    const Qt::ScrollBarPolicy policy = shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    setVerticalScrollBarPolicy(policy);
    setHorizontalScrollBarPolicy(policy);
}

QString DbMemo::storedText() const
{
    // The raw text keeps characters (no-break spaces) that toPlainText() would change.
    QString text = document()->toRawText();
    // Both separators become LF first, so that the last step turns each break into exactly one CR
    // LF.
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    text.replace(QChar::LineSeparator, QLatin1Char('\n'));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text;
}

void DbMemo::showValue()
{
    QString text;
    try {
        text = m_link.fieldText();
    } catch (...) {
        // Shown from a notification: the table's own operation reports its errors.
    }
    // setPlainText() emits textChanged, which userEdited() would otherwise take for typing.
    m_showing = true;
    setPlainText(shownForm(text));
    m_showing = false;
    setReadOnly(m_link.field() == nullptr);
}

void DbMemo::userEdited()
{
    if (m_showing || m_link.modified())
        return;
    try {
        m_link.beginUserChange();
    } catch (...) {
        Application::showCurrentException();
    }
}

void DbMemo::handOver()
{
    dataset::Field* f = m_link.field();
    if (!f)
        return;
    const QString typed = storedText();
    // Both sides are compared with LF breaks, so a field stored with bare LF is not rewritten for
    // its line ends alone.
    if (shownForm(typed) == shownForm(QString::fromStdString(f->asString())))
        return;
    f->setAsString(typed.toStdString());
}

} // namespace ui
