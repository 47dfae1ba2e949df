// The XDG side of the app list against a fixture tree of desktop entries and icons.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QImage>
#include <filesystem>
#include <fstream>

#include "base/json_coding.hpp"
#include "base/manual_executor.hpp"
#include "platform/linux/ewmh_apps/ewmh_workspace.hpp"
#include "platform/linux/xdg/app_matcher.hpp"
#include "platform/linux/xdg/desktop_app.hpp"
#include "platform/linux/xdg/exec_line.hpp"
#include "platform/linux/xdg/icon_renderer.hpp"
#include "platform/linux/xdg/icon_theme.hpp"
#include "services/apps/app_catalog.hpp"
#include "support/child_process.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

// Each test runs on its own fixture object, so SetUp gives it a fresh copy of the tree and fresh
// options. A test may add files, change file times or alter scan without touching the source
// fixtures or another test.
class DesktopAppsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy(KESTRUNE_APPS_FIXTURES, root.path(), fs::copy_options::recursive);
        // The order is the precedence: the user's folder comes first, so its copy of an entry wins
        // over the one in data/applications.
        scan.applicationDirs = {root.file("home/applications"), root.file("data/applications")};
        scan.locale = xdg::Locale::parse("en_GB.UTF-8");
        scan.currentDesktops = {"GNOME"};
        scan.searchPath = "/usr/bin:/bin";
        icons.baseDirs = {root.file("data/icons")};
        icons.pixmapDirs = {root.file("data/pixmaps")};
    }
    // The options take copies of scan and icons as they are at the call, so a test that wants
    // other values has to set them before it calls this.
    std::shared_ptr<EwmhWorkspace> workspace() {
        EwmhWorkspaceOptions options;
        options.display = "unix:/nonexistent/socket";  // no X here: only the entries and icons
        options.scan = scan;
        options.icons = icons;
        return EwmhWorkspace::create(executor, options);
    }
    // The list once the scan the first request started has landed (it runs on the files worker).
    std::vector<MacApp> scannedApps(AppCatalog& catalog) {
        // Called to start the scan. Its result is dropped because the list may not be filled yet;
        // the second call below reads the finished one.
        catalog.apps();
        EXPECT_TRUE(executor.runUntil([&] { return !catalog.isScanning(); }, 20s));
        return catalog.apps();
    }
    // The optional tells "no answer yet" from "answered with an empty list", which a plain vector
    // could not. On a timeout the expectation fails and the caller gets an empty list, so callers
    // check the size before they index into it.
    std::vector<MacAppIcon> iconsOf(AppCatalog& catalog, const std::vector<std::string>& ids) {
        std::optional<std::vector<MacAppIcon>> got;
        catalog.icons(ids, [&](std::vector<MacAppIcon> made) { got = std::move(made); });
        EXPECT_TRUE(executor.runUntil([&] { return got.has_value(); }, 20s));
        return got.value_or(std::vector<MacAppIcon>{});
    }

    testing::TempDir root;
    xdg::ScanOptions scan;
    xdg::IconThemeOptions icons;
    ManualExecutor executor;
};

TEST_F(DesktopAppsTest, ScanHonoursPrecedenceHiddenAndDisplayRules) {
    auto apps = xdg::scanApplications(scan);
    std::vector<std::pair<std::string, bool>> got;
    for (const auto& a : apps) got.emplace_back(a.id, a.shown);
    // The order is compared too. After the user's folder the system entries follow in plain text
    // order, so App10 stands before App9. Entries that are not to be displayed stay in the result
    // with shown set to false, whereas a deleted one is missing altogether.
    const std::vector<std::pair<std::string, bool>> want = {
        {"org.example.Alpha", true},  // the user's copy; the system copy is shadowed
        {"App10", true},
        {"App9", true},
        {"missing-tryexec", false},
        {"nodisplay", false},
        {"only-kde", false},
        {"org.example.Beta", true},
        {"org.example.Beta2", true},
        {"vendor-legacy", true},  // a subfolder gives a prefixed id
    };
    EXPECT_EQ(got, want);  // hidden-by-user is deleted by the user's Hidden=true; the Link is no app
    EXPECT_EQ(apps[0].name, "Alpha (mine)");
    // vendor/legacy.desktop comes before vendor-legacy.desktop, which has the same id; the lookup by
    // id agrees with the scan.
    EXPECT_EQ(apps.back().path, root.file("data/applications/vendor/legacy.desktop"));
    EXPECT_EQ(xdg::findDesktopFile("vendor-legacy", scan), apps.back().path);
    EXPECT_EQ(xdg::findDesktopFile("org.example.Alpha", scan), apps[0].path);
    EXPECT_FALSE(xdg::findDesktopFile("org.example.Missing", scan));

    scan.currentDesktops = {"KDE"};
    scan.locale = xdg::Locale::parse("de_DE.UTF-8");
    // The user's folder is left out here, so the system copy of org.example.Alpha is no longer
    // shadowed and its translated name and its action can be checked.
    scan.applicationDirs = {root.file("data/applications")};
    auto kde = xdg::scanApplications(scan);
    auto only = std::find_if(kde.begin(), kde.end(), [](const auto& a) { return a.id == "only-kde"; });
    // Stops the test when the entry is missing, since the next line would otherwise dereference
    // the end iterator.
    ASSERT_NE(only, kde.end());
    EXPECT_TRUE(only->shown);
    auto alpha =
        std::find_if(kde.begin(), kde.end(), [](const auto& a) { return a.id == "org.example.Alpha"; });
    ASSERT_NE(alpha, kde.end());
    EXPECT_EQ(alpha->name, "Alpha Deutsch");
    ASSERT_NE(alpha->newWindowAction(), nullptr);
    EXPECT_EQ(alpha->newWindowAction()->exec, "alpha-tool --window");
}

TEST_F(DesktopAppsTest, ExecLineWithFieldCodesAndQuoting) {
    auto apps = xdg::scanApplications(scan);
    auto beta =
        std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.id == "org.example.Beta"; });
    ASSERT_NE(beta, apps.end());
    // The program path stays one argument despite its space, and the escaped quotes survive inside
    // the title. The icon becomes two arguments, --icon and its name. The text %HOME stays literal
    // and is not replaced by the variable's value.
    EXPECT_EQ(xdg::parseExecLine(beta->exec, {beta->icon, beta->name, beta->path}),
              (Argv{"/opt/beta tools/beta", "--title", "Beta \"quoted\"", "--icon-from", "--icon",
                    "org.example.Beta", "--home=%HOME"}));
}

TEST_F(DesktopAppsTest, CatalogueListsTheFixtureExactly) {
    // An old Latin-1 entry, file name and all: the list must still be sendable.
    std::ofstream(root.file("data/applications/caf\xe9.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Caf\xe9 Cr\xe8me\nExec=cafe\n";
    // Made after the Latin-1 entry has been written, so the first scan already finds that file.
    auto catalog = AppCatalog::create(executor, workspace(), "org.kestrune.Host");
    std::vector<std::pair<std::string, std::string>> got;
    auto apps = scannedApps(*catalog);
    for (const auto& a : apps) {
        got.emplace_back(a.bundleID, a.name);
        EXPECT_FALSE(a.isRunning);
        // Beta2 has a version as well, although its icon cannot be found: a version does not
        // promise that an icon can be drawn.
        EXPECT_EQ(a.iconVersion.size(), 16u) << a.bundleID;
    }
    // The list is ordered by name, with digits compared as numbers, so App 9 comes before App 10,
    // unlike in the raw scan. The two entries named Beta follow the order of their ids. Of the
    // nine scanned entries the three that are not shown drop out, and the Latin-1 one joins them,
    // which makes seven. Each byte that is not valid UTF-8 turns into one U+FFFD.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"org.example.Alpha", "Alpha (mine)"},
        {"App9", "App 9"},
        {"App10", "App 10"},
        {"org.example.Beta", "Beta"},
        {"org.example.Beta2", "Beta"},
        {"caf\uFFFD", "Caf\uFFFD Cr\uFFFDme"},
        {"vendor-legacy", "Legacy Tool"},
    };
    EXPECT_EQ(got, want);
    EXPECT_TRUE(json::encode(apps).has_value());
    // The replaced id still names the entry for icons and actions.
    EXPECT_EQ(catalog->installed().at("caf\uFFFD").url, root.file("data/applications/caf\xe9.desktop"));
}

TEST_F(DesktopAppsTest, IconsAre96PixelPNGsAndFollowTheIconFile) {
    auto catalog = AppCatalog::create(executor, workspace(), "org.kestrune.Host");
    scannedApps(*catalog);
    auto made =
        iconsOf(*catalog, {"org.example.Alpha", "org.example.Beta", "org.example.Beta2", "vendor-legacy"});
    // An icon that cannot be found is left out of the answer instead of coming back empty. The
    // others keep the order of the request, so made[2] below is vendor-legacy; the assertion also
    // guards that index.
    ASSERT_EQ(made.size(), 3u);  // Beta2's icon exists nowhere
    for (const auto& icon : made) {
        QImage image;
        ASSERT_TRUE(image.loadFromData(icon.png.data(), static_cast<int>(icon.png.size()), "PNG"))
            << icon.bundleID;
        EXPECT_EQ(image.width(), 96);
        EXPECT_EQ(image.height(), 96);
        EXPECT_TRUE(image.hasAlphaChannel());
        // Drawn into the middle: the centre is opaque.
        EXPECT_EQ(qAlpha(image.pixel(48, 48)), 255) << icon.bundleID;
    }
    // The legacy pixmap is 32x20: it keeps its shape, with transparency above and below.
    QImage legacy;
    legacy.loadFromData(made[2].png.data(), static_cast<int>(made[2].png.size()), "PNG");
    // Even scaled up to the full width, 32x20 becomes 96x60, which leaves (96 - 60) / 2 = 18 clear
    // rows above. Row 2 is therefore transparent, while an icon stretched to a square would cover
    // it.
    EXPECT_EQ(qAlpha(legacy.pixel(48, 2)), 0);

    // A new icon file gives a new version, and the icon is drawn again.
    std::string before = catalog->installed().at("org.example.Alpha").version;
    std::string beforeBeta = catalog->installed().at("org.example.Beta").version;
    std::string iconPath = root.file("data/icons/hicolor/48x48/apps/org.example.Alpha.png");
    // The first value is the access time and the second the modification time, both set to 1000
    // seconds after the epoch. The file's bytes stay the same, so a version taken from the content
    // alone would not change.
    struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, iconPath.c_str(), times, 0), 0);
    catalog->rescan();
    // Called for its wait: installed() is read next and must already reflect the new scan.
    scannedApps(*catalog);
    EXPECT_NE(catalog->installed().at("org.example.Alpha").version, before);
    // Beta's icon was not touched, so its version has to survive the rescan; a version that
    // changed with every scan would fail here.
    EXPECT_EQ(catalog->installed().at("org.example.Beta").version, beforeBeta);
    auto redrawn = iconsOf(*catalog, {"org.example.Alpha"});
    ASSERT_EQ(redrawn.size(), 1u);
    EXPECT_EQ(redrawn[0].version, catalog->installed().at("org.example.Alpha").version);
}

TEST_F(DesktopAppsTest, IconLookupRules) {
    xdg::IconLookup lookup(icons);
    // Size 96 is asked for, but the fixture's file is in the 48x48 folder: a name with no exact
    // size still resolves to another one.
    EXPECT_EQ(lookup.find("org.example.Alpha", 96),
              root.file("data/icons/hicolor/48x48/apps/org.example.Alpha.png"));
    EXPECT_EQ(lookup.find("org.example.Alpha", 48),
              root.file("data/icons/hicolor/48x48/apps/org.example.Alpha.png"));
    EXPECT_EQ(lookup.find("org.example.Beta", 96),
              root.file("data/icons/hicolor/scalable/apps/org.example.Beta.svg"));
    // A name may carry its file extension, and the pixmap folder is searched as well as the theme.
    EXPECT_EQ(lookup.find("legacy-tool.png", 96), root.file("data/pixmaps/legacy-tool.png"));
    EXPECT_EQ(lookup.find(root.file("data/pixmaps/legacy-tool.png"), 96),
              root.file("data/pixmaps/legacy-tool.png"));
    EXPECT_FALSE(lookup.find("does-not-exist-anywhere", 96));
    // Joined to the pixmap folder and given .png, this name would lead to the file found above. It
    // must give nothing, because a plain name may not climb out of its folder.
    EXPECT_FALSE(lookup.find("../pixmaps/legacy-tool", 96));
    EXPECT_FALSE(lookup.find("/nonexistent/icon.png", 96));
}

// Uses the machine's own icon folders instead of the fixture tree, so the result depends on what
// is installed and the test skips itself when the icon is absent.
TEST_F(DesktopAppsTest, InstalledThemesResolve) {
    xdg::IconThemeOptions system;
    system.baseDirs = {"/usr/share/icons"};
    system.pixmapDirs = {"/usr/share/pixmaps"};
    xdg::IconLookup lookup(system);
    auto terminal = lookup.find("utilities-terminal", 96);
    if (!terminal) GTEST_SKIP() << "Adwaita has no utilities-terminal here";
    EXPECT_TRUE(terminal->starts_with("/usr/share/icons/Adwaita/")) << *terminal;
    auto png = xdg::renderIconPNG(*terminal, 96);
    ASSERT_TRUE(png);
    QImage image;
    ASSERT_TRUE(image.loadFromData(png->data(), static_cast<int>(png->size()), "PNG"));
    EXPECT_EQ(image.size(), QSize(96, 96));
}

TEST_F(DesktopAppsTest, BrokenIconFilesGiveNothing) {
    // The braces around each stream below close it at once, so the text is on disk before the
    // renderer opens the file.
    std::string bad = root.file("bad.png");
    { std::ofstream(bad) << "not a png"; }
    std::string badSvg = root.file("bad.svg");
    { std::ofstream(badSvg) << "<svg"; }
    EXPECT_FALSE(xdg::renderIconPNG(bad, 96));
    EXPECT_FALSE(xdg::renderIconPNG(badSvg, 96));
    EXPECT_FALSE(xdg::renderIconPNG(root.file("missing.png"), 96));
    // Icon folders are the user's: a device or a pipe posing as an icon is never read.
    std::string device = root.file("data/icons/hicolor/48x48/apps/endless.png");
    // Reading /dev/zero never reaches an end, and opening a pipe that has no writer normally
    // blocks. A renderer that treated either as a plain file would hang here instead of failing an
    // expectation.
    fs::create_symlink("/dev/zero", device);
    std::string pipe = root.file("data/icons/hicolor/48x48/apps/pipe.png");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& path : {device, pipe}) EXPECT_FALSE(xdg::renderIconPNG(path, 96)) << path;
    // Text needs fonts, which need a QGuiApplication (there is none here): nothing, not an abort.
    std::string text = root.file("text.svg");
    {
        // The rectangle could be drawn without fonts, but the whole image is refused rather than
        // drawn with its text missing.
        std::ofstream(text) << "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
                               "<rect width='16' height='16'/><text x='1' y='12'>X</text></svg>";
    }
    EXPECT_FALSE(xdg::renderIconPNG(text, 96));
}

TEST_F(DesktopAppsTest, MatchesWindowsToEntries) {
    // The test's own program is one that surely exists. The entries hold its resolved path while
    // the case below passes the /proc/self/exe link, so the matcher has to resolve the link before
    // it compares.
    std::string self = fs::canonical("/proc/self/exe").string();
    std::vector<xdg::DesktopApp> apps(6);
    apps[0].id = "org.example.Term";
    apps[0].startupWMClass = "XTerm";
    apps[0].exec = "xterm";
    apps[1].id = "Gimp";
    apps[1].exec = "gimp %U";
    apps[2].id = "org.example.Self";
    apps[2].exec = "\"" + self + "\" --flag";
    apps[3].id = "org.example.Wrapped";
    // This entry names the same program behind env. It must not count as a second owner, or the
    // program would become ambiguous like /bin/true below and org.example.Self would not be found.
    apps[3].exec = "env FOO=1 " + self;
    // Two entries that start the same program: that program tells nothing.
    apps[4].id = "org.example.Writer";
    apps[4].exec = "/bin/true --writer";
    apps[5].id = "org.example.Calc";
    apps[5].exec = "/bin/true --calc";
    xdg::AppMatcher matcher(apps, "/usr/bin:/bin");
    struct Case {
        std::string instance, cls, exe;
        const char* id;  // nullptr: no entry
    };
    // In order: a match through startupWMClass, a class that differs from the id only in case, a
    // match through the executable alone, no clue at all, and a program shared by two entries.
    const Case cases[] = {
        {"xterm", "XTerm", "", "org.example.Term"},
        {"gimp", "GIMP", "", "Gimp"},
        {"other", "Other", "/proc/self/exe", "org.example.Self"},
        {"other", "Other", "", nullptr},
        {"other", "Other", "/bin/true", nullptr},
    };
    for (const auto& c : cases) {
        const auto* found = matcher.match(c.instance, c.cls, c.exe);
        if (c.id) {
            ASSERT_NE(found, nullptr) << c.cls;
            EXPECT_EQ(found->id, c.id);
        } else {
            EXPECT_EQ(found, nullptr) << c.cls;
        }
    }
    // The class is lowercased and each of / ; $ ( ) becomes an underscore, so ";$(" gives three in
    // a row. The instance name does not appear in the id.
    EXPECT_EQ(xdg::unmatchedAppId("a b", "Weird/Class;$(x)"), "x11.weird_class___x_");
}

// Sets environment variables for one test and puts the old values back.
class EnvGuard {
  public:
    // The old value is copied before setenv, which may invalidate the pointer from getenv. An
    // unset variable is kept as nullopt, apart from one set to an empty string. The name is stored
    // as a pointer, so it must outlive the guard, as a literal does.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~EnvGuard() {
        // Goes backwards so that a name set twice ends at its first value: with 1 changed to 2 and
        // then 3, the saved values are 1 and 2, and restoring 2 and then 1 leaves 1.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(DesktopAppsTest, FoldersComeFromTheEnvironmentInPrecedenceOrder) {
    // The destructor restores the environment even when an assertion below leaves the test early.
    EnvGuard env;
    env.set("HOME", root.path());
    env.set("XDG_DATA_HOME", root.file("home"));
    env.set("XDG_DATA_DIRS", root.file("data") + ":" + root.file("more"));
    env.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    fs::create_directories(root.file(".local/share/flatpak/exports/share"));
    auto options = xdg::ScanOptions::fromEnvironment();
    // System-wide flatpak or snap folders may follow on some machines.
    ASSERT_GE(options.applicationDirs.size(), 4u);
    options.applicationDirs.resize(4);
    EXPECT_EQ(options.applicationDirs,
              (std::vector<std::string>{root.file("home/applications"), root.file("data/applications"),
                                        root.file("more/applications"),
                                        root.file(".local/share/flatpak/exports/share/applications")}));
    // The value is split at the colon, with order and letter case kept.
    EXPECT_EQ(options.currentDesktops, (std::vector<std::string>{"ubuntu", "GNOME"}));
    auto themes = xdg::IconThemeOptions::fromEnvironment();
    ASSERT_GE(themes.baseDirs.size(), 2u);
    EXPECT_EQ(themes.baseDirs[0], root.file(".icons"));
    EXPECT_EQ(themes.baseDirs[1], root.file("home/icons"));
}

TEST(WindowIconTest, PicksTheNearestSizeAndRejectsMalformedData) {
    // Each image is its width, its height and then width times height pixels, so this 2x2 one
    // takes 6 words. The 100x100 one starts at index 6 and its pixels at index 8, the offset
    // expected below.
    std::vector<std::uint32_t> data = {2, 2, 0xffff0000, 0xffff0000, 0xffff0000, 0xffff0000};
    std::vector<std::uint32_t> big = {100, 100};
    big.resize(2 + 100 * 100, 0xff00ff00);
    data.insert(data.end(), big.begin(), big.end());
    auto picked = ewmh::pickWindowIcon(data.data(), data.size(), 96);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->width, 100);
    EXPECT_EQ(picked->offset, 8u);
    // Truncated: the second image claims more pixels than remain; the first one is still fine.
    auto cut = ewmh::pickWindowIcon(data.data(), data.size() - 1, 96);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->width, 2);
    // Multiplied in 32 bits these sides wrap to 1, which is just the one pixel that follows, so
    // the size check must use wider arithmetic or divide.
    const std::uint32_t huge[] = {0xffffffff, 0xffffffff, 0};
    EXPECT_FALSE(ewmh::pickWindowIcon(huge, 3, 96));
    // Here the 32-bit product wraps to 0, and the image would seem to need no pixels at all.
    const std::uint32_t overflow[] = {0x10000, 0x10000, 0};
    EXPECT_FALSE(ewmh::pickWindowIcon(overflow, 3, 96));
    // A single word cannot hold both width and height, so the header itself has to be checked
    // against the length.
    EXPECT_FALSE(ewmh::pickWindowIcon(data.data(), 1, 96));
}

}  // namespace
}  // namespace kestrune
