// The folder where this user's secrets and pages go: no other user of the computer may enter it.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

// The system's own folder for this user ($XDG_RUNTIME_DIR, the per-user temporary folder on
// macOS) when it is an absolute path to a directory, not a link, owned by this user and closed
// to group and others; otherwise /tmp/quillmarsh-<uid>, made 0700 when missing and taken only
// when it is then a directory of ours with mode 0700. None when neither can be had.
std::optional<std::filesystem::path> dossier_prive();
// The same rule with what the system proposed, the fallback's parent folder and the user.
std::optional<std::filesystem::path> dossier_prive(const std::optional<std::filesystem::path>& propose,
                                                   const std::filesystem::path& parent_repli, uid_t uid);
