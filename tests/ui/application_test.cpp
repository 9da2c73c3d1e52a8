/*
 * Checks what the user is told through message boxes, in two ways. In the first two tests
 * MessageRecorder installs a hook that receives each request and answers it, so kind, caption and
 * text can be read with no box to close. The last test sets no hook, so real modal boxes open, and
 * a timer queued beforehand reads each one and presses a button. Hook and title belong to the
 * whole process, so each test sets what it needs.
 */
#include "ui/application.h"
#include "ui/message_box.h"

#include "qt_print.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// Records the boxes the code under test asks for and answers them.
class MessageRecorder {
public:
    explicit MessageRecorder(bool answer = true)
    {
        // The hook holds a pointer to this object, so the recorder must stay alive and in place
        // while boxes may be asked for; the destructor takes the hook away. The returned answer
        // becomes the result of confirmDelete.
        ui::setMessageHook([this, answer](const ui::MessageRequest& r) {
            requests.push_back(r);
            return answer;
        });
    }
    ~MessageRecorder() { ui::setMessageHook(nullptr); }
    std::vector<ui::MessageRequest> requests;
};

TEST(ApplicationTest, AnExceptionFromAHandlerEndsItAndShowsTheErrorBox)
{
    MessageRecorder boxes;
    QPushButton button("go");
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    int started = 0, finished = 0;
    bool throwStd = true;
    // The exception leaves the handler while Qt delivers the click. The first click throws a
    // std::exception, whose what() becomes the text of the box; the second throws an int, which
    // carries no text and gives "Unknown error".
    QObject::connect(&button, &QPushButton::clicked, [&] {
        ++started;
        if (throwStd) throw std::runtime_error("urls.dbf: table is damaged");
        throw 42;
        ++finished;
    });

    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(boxes.requests.size(), 1u);
    EXPECT_EQ(boxes.requests[0].kind, ui::MessageKind::Error);
    EXPECT_EQ(boxes.requests[0].caption, "Error");
    EXPECT_EQ(boxes.requests[0].text, "urls.dbf: table is damaged");

    throwStd = false;
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_EQ(boxes.requests.size(), 2u);
    EXPECT_EQ(boxes.requests[1].text, "Unknown error");
    EXPECT_EQ(started, 2) << "the program goes on taking events";
    EXPECT_EQ(finished, 0);

    // Events posted to the loop too.
    QTimer::singleShot(0, [] { throw std::logic_error("late"); });
    // The timer is only queued until qWait runs the event loop, so this exception comes from an
    // event of the loop and not from a simulated click.
    QTest::qWait(20);
    ASSERT_EQ(boxes.requests.size(), 3u);
    EXPECT_EQ(boxes.requests[2].text, "late");
}

TEST(ApplicationTest, PlainBoxesCarryTheTitleAndConfirmationReturnsTheAnswer)
{
    ui::Application::setTitle("Linvora 2.0");
    EXPECT_EQ(ui::Application::title(), "Linvora 2.0");
    EXPECT_TRUE(QGuiApplication::applicationDisplayName() != "Linvora 2.0")
        << "the title must not be added to window captions";
    {
        // A recorder's destructor clears the hook whoever set it, so the block ends the refusing
        // recorder before the accepting one is made.
        MessageRecorder boxes(false);
        ui::plainBox(nullptr, "Нет программы связанной с этой ссылкой -- ошибка № 2");
        EXPECT_FALSE(ui::confirmDelete(nullptr));
        ASSERT_EQ(boxes.requests.size(), 2u);
        EXPECT_EQ(boxes.requests[0].kind, ui::MessageKind::Plain);
        EXPECT_EQ(boxes.requests[0].caption, "Linvora 2.0");
        EXPECT_EQ(boxes.requests[0].text, "Нет программы связанной с этой ссылкой -- ошибка № 2");
        EXPECT_EQ(boxes.requests[1].kind, ui::MessageKind::Confirm);
        EXPECT_EQ(boxes.requests[1].text, "Delete record?");
    }
    MessageRecorder yes(true);
    EXPECT_TRUE(ui::confirmDelete(nullptr));
}

// What a real modal box showed.
struct Shown {
    // These defaults remain when the timer finds no message box, and the comparisons then fail.
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

TEST(ApplicationTest, TheRealBoxesShowCaptionIconAndButtons)
{
    ui::Application::setTitle("Linvora 2.0");
    struct Case {
        const char* name;
        std::function<bool()> run;
        QMessageBox::StandardButton press;
        QString title, text;
        QMessageBox::Icon icon;
        QStringList buttons;
        bool result;
    };
    // The error and plain boxes return nothing, so their lambdas add a true; only the two confirm
    // cases test a real result.
    const Case cases[] = {
        {"error", [] { ui::errorBox(nullptr, "Нужно удалить все дочерние ветки"); return true; }, QMessageBox::Ok,
         "Error", "Нужно удалить все дочерние ветки", QMessageBox::Critical, {"OK"}, true},
        {"plain", [] { ui::plainBox(nullptr, "x"); return true; }, QMessageBox::Ok, "Linvora 2.0", "x",
         QMessageBox::NoIcon, {"OK"}, true},
        {"confirm ok", [] { return ui::confirmDelete(nullptr); }, QMessageBox::Ok, "Confirm", "Delete record?",
         QMessageBox::Question, {"OK", "Cancel"}, true},
        {"confirm cancel", [] { return ui::confirmDelete(nullptr); }, QMessageBox::Cancel, "Confirm",
         "Delete record?", QMessageBox::Question, {"OK", "Cancel"}, false},
    };
    for (const Case& c : cases) {
        // Shared ownership keeps the record alive for the timer even if it fires after this pass
        // of the loop has ended.
        auto shown = std::make_shared<Shown>();
        // c.run() does not return until its box is closed, so the reading and the click must be
        // queued before it. The zero timer then fires inside the box's own event loop.
        QTimer::singleShot(0, [shown, press = c.press] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            shown->title = box->windowTitle();
            shown->text = box->text();
            shown->icon = box->icon();
            for (QAbstractButton* b : box->buttons()) shown->buttons << b->text();
            box->button(press)->click();
        });
        bool result = c.run();
        EXPECT_EQ(shown->title, c.title) << c.name;
        EXPECT_EQ(shown->text, c.text) << c.name;
        EXPECT_EQ(shown->icon, c.icon) << c.name;
        // The order of the buttons may differ between platform styles, so both lists are sorted
        // before they are compared.
        QStringList buttons = shown->buttons;
        buttons.sort();
        QStringList expected = c.buttons;
        expected.sort();
        EXPECT_EQ(buttons, expected) << c.name;
        EXPECT_EQ(result, c.result) << c.name;
    }
}

} // namespace
