// The output folder of an extraction, held open by its descriptor: folders below it are opened and made
// component by component, never through a symbolic link, so no entry name can lead a write outside it.
#pragma once

#include <string>
#include <string_view>

namespace pandrel {

// Used by one thread at a time. The descriptors are O_PATH handles, closed with the object. The folder last
// reached is kept, so the files of one folder do not walk their path again.
class TZFOutputFolder {
public:
    TZFOutputFolder() = default;
    ~TZFOutputFolder();
    TZFOutputFolder(const TZFOutputFolder&) = delete;
    TZFOutputFolder& operator=(const TZFOutputFolder&) = delete;

    // Opens root (an absolute path with a trailing "/"), making it and its missing parents first: the
    // chosen folder itself is the caller's to name. False with errno set.
    bool Open(const std::string& root);
    const std::string& Root() const { return FRoot; }
    bool IsOpen() const { return FRootFd >= 0; }
    // Whether the root lies on a removable drive (asked once, the first time it matters).
    bool Removable();

    // The descriptor of the folder rel ("a/b", no leading or trailing "/"; empty for the root), its missing
    // folders made when create is set. -1 when it cannot be reached: Failure() then says why, naming the
    // component, and FailedPath() is the path of that component.
    int Folder(std::string_view rel, bool create);
    const std::string& Failure() const { return FFailure; }
    const std::string& FailedPath() const { return FFailedPath; }

private:
    void CloseLast();

    std::string FRoot;
    int FRootFd = -1;
    int FRemovable = -1;  // unknown until asked
    std::string FLastRel;
    int FLastFd = -1;
    std::string FFailure;
    std::string FFailedPath;
};

}  // namespace pandrel
