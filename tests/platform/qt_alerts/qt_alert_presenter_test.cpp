// Alerts on Qt's offscreen platform: shown without blocking, texts never read as markup, the chosen
// button reported.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <cstdlib>

#include "platform/linux/qt_alerts/qt_alert_presenter.hpp"

// Qt never releases fontconfig's caches (the message box loads fonts); that memory is not ours.
extern "C" const char* __lsan_default_suppressions() {
    // The leak checker finds this function by its name, which is why it has C linkage.
    return "leak:libfontconfig.so\n";
}

namespace kestrune {
namespace {

// Each test calls this first, as widgets need an application. The platform variable must be set
// before the constructor, which picks the platform plugin. The object is never deleted, so it
// outlives the tests.
QApplication& app() {
    static int argc = 1;
    static char name[] = "qt_alert_presenter_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Checking visibility passes over a box that was already answered and hidden but not yet deleted.
QMessageBox* shownBox() {
    for (auto* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w);
            box && box->isVisible() && box->objectName() == QtAlertPresenter::kObjectName)
            return box;
    return nullptr;
}

// Null if no button has exactly this text, so callers check before they click.
QPushButton* button(QMessageBox* box, const QString& text) {
    for (auto* b : box->buttons())
        if (b->text() == text) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

TEST(QtAlertPresenter, PlainTextAndTheChosenButton) {
    app();
    QtAlertPresenter alerts;
    std::optional<std::size_t> chosen;
    alerts.show({"A newer <b>Kestrune</b> Host", "Version <img src=x> (42)", {"Download", "Later"}},
                [&](std::size_t i) { chosen = i; });
    QApplication::processEvents();
    QMessageBox* box = shownBox();
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(chosen);  // show() returned while the alert is up
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    bool sawInformative = false;
    // The message box shows its texts in child labels, so the format of each is checked as well as
    // that of the box. If the markup were interpreted, the img tag would not be shown as written.
    for (auto* label : box->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        if (label->text() == "Version <img src=x> (42)") sawInformative = true;
    }
    EXPECT_TRUE(sawInformative);
    ASSERT_NE(button(box, "Later"), nullptr);
    button(box, "Later")->click();
    QApplication::processEvents();
    // The result is the position in the list passed to show(): "Later" is 1 in {"Download",
    // "Later"}.
    EXPECT_EQ(chosen, 1u);

    // Cleared so that the 1 from the first alert cannot be taken for an answer to the second,
    // which goes through the same presenter.
    chosen.reset();
    alerts.show({"Kestrune Host is up to date", "You have version 1.2 (40).", {"OK"}},
                [&](std::size_t i) { chosen = i; });
    QApplication::processEvents();
    box = shownBox();
    ASSERT_NE(box, nullptr);
    button(box, "OK")->click();
    QApplication::processEvents();
    EXPECT_EQ(chosen, 0u);
}

TEST(QtAlertPresenter, ClosingCountsAsTheLastButton) {
    app();
    QtAlertPresenter alerts;
    std::optional<std::size_t> chosen;
    alerts.show({"A newer Kestrune Host is available", "text", {"Download", "Later"}},
                [&](std::size_t i) { chosen = i; });
    QApplication::processEvents();
    QMessageBox* box = shownBox();
    ASSERT_NE(box, nullptr);
    // reject() is also what Escape leads to. With two buttons the last one has index 1.
    box->reject();
    QApplication::processEvents();
    EXPECT_EQ(chosen, 1u);
}

}  // namespace
}  // namespace kestrune
