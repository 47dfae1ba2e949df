// The setup window's stand-in and the tray's icons, drawn offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>

#include <cstdlib>

#include "app/host/setup_window.hpp"
#include "app/host/symbol_icon.hpp"
#include "app/shell/shell_rules.hpp"

namespace kestrune {
namespace {

// Qt allows one QApplication per process, so it is built on the first call and kept until exit.
// Each test calls this before it touches a widget or icon, so the tests can run alone or in either
// order.
QApplication& app() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so these have to be
    // static like the instance itself.
    static int argc = 1;
    static char name[] = "app_host_window_test";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The platform plugin is chosen inside this constructor, so the variable must be set before it
    // runs.
    static QApplication instance(argc, argv);
    return instance;
}

// A missing label and a hidden one give different marker texts, so a failed comparison tells which
// of the two happened.
std::string textOf(const SetupWindow& w, const char* name) {
    auto* label = w.window()->findChild<QLabel*>(QString::fromLatin1(name));
    if (!label) return "<no label " + std::string(name) + ">";
    // isVisibleTo asks whether the label would show along with its window, so the answer does not
    // depend on the window being on screen.
    return label->isVisibleTo(w.window()) ? label->text().toStdString() : "<hidden>";
}

TEST(SetupWindow, ShowsTheSnapshotAndComesBackAfterClosing) {
    app();
    SetupWindow setup;
    setup.show();
    EXPECT_EQ(setup.window(), nullptr) << "shown before there was a controller to read";

    UiSnapshot snapshot;
    snapshot.hostName = "Ada's desk";
    // The snapshot is captured by reference: the cases below change it in place and the next
    // refresh() reads the new values.
    setup.setSource([&] { return snapshot; });
    setup.show();
    ASSERT_NE(setup.window(), nullptr);
    QWidget* made = setup.window();
    EXPECT_EQ(made->windowTitle().toStdString(), "Kestrune Host");
    EXPECT_EQ(made->size(), QSize(520, 640));
    EXPECT_TRUE(made->isVisible());

    struct Case {
        std::optional<std::string> code;
        std::optional<std::string> phone;
        PermissionSet granted;
        std::string codeShown, phoneShown, accessibility, screen, network;
    };
    // The code is a string, so its leading zero survives, and it is shown in groups of three:
    // "042917" becomes "042 917". The last row has no code again, which checks that the label goes
    // back to hidden after the row before showed it.
    const Case cases[] = {
        {std::nullopt,
         std::nullopt,
         {},
         "<hidden>",
         "No phone connected",
         "Not allowed",
         "Not allowed",
         "Not allowed"},
        {"042917",
         std::nullopt,
         {Permission::accessibility},
         "042 917",
         "No phone connected",
         "Allowed",
         "Not allowed",
         "Not allowed"},
        {std::nullopt,
         "Ada's phone",
         {kAllPermissions.begin(), kAllPermissions.end()},
         "<hidden>",
         "Ada's phone",
         "Allowed",
         "Allowed",
         "Allowed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeShown + " / " + c.phoneShown);
        snapshot.pairingCode = c.code;
        snapshot.connectedDeviceName = c.phone;
        snapshot.grantedPermissions = c.granted;
        setup.refresh();
        EXPECT_EQ(textOf(setup, "hostName"), "Ada's desk");
        EXPECT_EQ(textOf(setup, "pairingCode"), c.codeShown);
        EXPECT_EQ(textOf(setup, "phone"), c.phoneShown);
        EXPECT_EQ(textOf(setup, "accessibility"), c.accessibility);
        EXPECT_EQ(textOf(setup, "screenRecording"), c.screen);
        EXPECT_EQ(textOf(setup, "localNetwork"), c.network);
    }

    // Closing must only hide the window: made is read again right after this, and show() has to
    // bring back the same widget.
    setup.close();
    EXPECT_FALSE(made->isVisible());
    setup.show();
    EXPECT_EQ(setup.window(), made) << "a second window was made";
    EXPECT_TRUE(made->isVisible());
}

TEST(SymbolIcon, EveryTrayStateHasABundledIcon) {
    app();
    for (const auto& name :
         {menuBarIconName(0, false), menuBarIconName(0, true), menuBarIconName(1, false)}) {
        SCOPED_TRACE(name);
        const QIcon icon = symbolIcon(name);
        ASSERT_FALSE(icon.isNull());
        const QImage image = icon.pixmap(22, 22).toImage();
        ASSERT_EQ(image.size(), QSize(22, 22));
        // Counts the pixels more than about half opaque. An icon that loads but renders
        // transparent has the right size and still fails here, with 40 or fewer of its 484 pixels
        // drawn.
        int drawn = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(drawn, 40) << "the icon drew next to nothing";
    }
    // An unknown name has to give a null icon, or the isNull check in the loop would prove
    // nothing.
    EXPECT_TRUE(symbolIcon("laptopcomputer.nothing").isNull());
}

}  // namespace
}  // namespace kestrune
