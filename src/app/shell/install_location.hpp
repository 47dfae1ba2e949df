#pragma once
// Where the program is installed, moving it there, and starting it again. The installed places are
// the package prefixes /usr/ and /opt/ and the user's ~/.local/bin/; a move goes to ~/.local/bin/.
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

inline constexpr std::string_view kMoveFailedText =
    "Couldn't move Kestrune Host to ~/.local/bin. Move it to /usr, /opt or ~/.local/bin yourself, then open "
    "it again.";

// Whether the program at path lives in an install location; home may end in '/'.
bool detectApplicationsFolder(std::string_view path, std::string_view home);

// Where a move puts the program: ~/.local/bin/ and its file name.
std::string moveDestination(std::string_view path, std::string_view home);

// Starts program once the process pid has ended: no fixed pause, which a slow exit would outlast.
// The paths are arguments of their own, never part of the shell text.
std::vector<std::string> relaunchArgv(const std::string& program, pid_t pid);

class FileOperations {
  public:
    virtual ~FileOperations() = default;
    virtual bool exists(const std::string& path) = 0;
    virtual bool makeDirectories(const std::string& path) = 0;
    virtual bool moveToTrash(const std::string& path) = 0;
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    // A new file (never through a link), executable.
    virtual bool copy(const std::string& from, const std::string& to) = 0;
};

struct MoveEnvironment {
    FileOperations& files;
    std::function<bool(const std::vector<std::string>& argv)> launch;  // detached, no shell of ours
    std::function<void()> terminate;
    pid_t pid = 0;
};

// Moves the program to ~/.local/bin (an earlier copy there goes to the Trash first; a move across
// file systems becomes a copy), starts the moved one once this process has ended and terminates.
// None on success, else kMoveFailedText.
std::optional<std::string> moveToApplications(const std::string& path, const std::string& home,
                                              MoveEnvironment environment);

// The real file system: the freedesktop Trash through Qt, rename(2), an exclusive copy.
class LinuxFileOperations final : public FileOperations {
  public:
    bool exists(const std::string& path) override;
    bool makeDirectories(const std::string& path) override;
    bool moveToTrash(const std::string& path) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool copy(const std::string& from, const std::string& to) override;
};

}  // namespace kestrune
