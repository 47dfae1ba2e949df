#pragma once
// Finds the file for a desktop entry's Icon by the freedesktop icon-theme rules: the chosen theme,
// the themes it inherits, hicolor, then the plain pixmap folders; an exact size first, else the
// nearest. Folder listings are cached, so a lookup costs no file-system calls once warm.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrune::xdg {

struct IconThemeOptions {
    std::vector<std::string> baseDirs;    // in order: ~/.icons, each $XDG_DATA_DIRS/icons
    std::vector<std::string> pixmapDirs;  // /usr/share/pixmaps
    std::string theme = "Adwaita";
    static IconThemeOptions fromEnvironment();
};

class IconLookup {
  public:
    explicit IconLookup(IconThemeOptions options);
    ~IconLookup();
    // icon is an absolute path or a bare name ("xterm", also "xterm.png"). Names with a '/' that are
    // not absolute are refused.
    std::optional<std::string> find(const std::string& icon, int size);

  private:
    struct Directory;
    struct Theme;
    const Theme* theme(const std::string& name);
    std::optional<std::string> lookup(const Theme& theme, const std::string& name, int size);
    std::optional<std::string> findInThemes(const std::string& themeName, const std::string& name, int size,
                                            std::set<std::string>& visited);
    bool fileExists(const std::string& dir, const std::string& file);

    IconThemeOptions options_;
    std::map<std::string, std::unique_ptr<Theme>> themes_;
    std::map<std::string, std::set<std::string>> listings_;
};

}  // namespace kestrune::xdg
