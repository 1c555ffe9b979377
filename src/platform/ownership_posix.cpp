#include "platform/ownership.h"

#include <sys/stat.h>
#include <unistd.h>

namespace zumbrela {

std::string FolderNotOwnReason(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    if (info.st_uid != ::geteuid()) return "it belongs to another user";
    // Its group too: a group member could rename what we checked and put another file in its
    // place between the check and its use.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "others may write to it";
    return {};
}

bool BelongsToAnotherUser(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && info.st_uid != ::geteuid();
}

}  // namespace zumbrela
