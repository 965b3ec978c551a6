// A program's output written aside and put in place only once all of it is
// written, so that a run that fails half way (a full disk, a folder that
// cannot be written) leaves what was there. Two forms: new files into a
// folder that stays, other files beside them (the renderer's output), and a
// whole folder in place of another (a class set).
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace echolab {

// New files for `dir`, written into a hidden folder of their own inside it.
struct StagedFiles {
    std::filesystem::path dir;
    std::filesystem::path staging;  // the new set, until it is complete
    std::set<std::string> written;
};

// A hidden folder for the new set in `dir` that no one else uses: created
// anew, never one that exists (left by a run that was killed, or another
// run at the same time). Throws std::runtime_error with the cause.
StagedFiles stage_files(const std::filesystem::path& dir);
// Writes `name` into the new set; a failure names the file as it would have
// stood in `dir`.
void write_staged(StagedFiles& files, const std::string& name, std::string_view bytes);
// Moves the complete new set into place, each file over the earlier one of
// its name (renames within one file system need no room on the disk), then
// removes the files of `dir` for which `replaced` is true that the set did
// not write; nothing else, and no folder.
void put_in_place(const StagedFiles& files, const std::function<bool(const std::string&)>& replaced);
// Drops the new set with whatever is in it.
void abandon(const StagedFiles& files);

// `dir` without a trailing separator or dots, so that it has a parent and a
// name of its own.
std::filesystem::path folder_itself(const std::filesystem::path& dir);

// Puts a new folder in place of `dir`: `fill` writes it aside (in a hidden
// folder beside `dir`, with the permissions any new folder gets), and only
// a complete one replaces what was there. A missing or empty `dir` is
// replaced by a rename; an earlier one is swapped with the new one in one
// step and then removed, but only if `is_ours` says it holds `what` (as
// "a class set"): had someone put other files there since, they go back
// and this throws.
// Missing parents are made, and removed again on failure. Errors are
// std::runtime_error naming `dir` and the cause.
void replace_folder(const std::filesystem::path& dir, std::string_view what,
                    const std::function<void(const std::filesystem::path& aside)>& fill,
                    const std::function<bool(const std::filesystem::path&)>& is_ours);

}  // namespace echolab
