/*
 * Both ways of delivering output here prepare it on the file system of its destination and bring
 * it in by renames. For single files the order is stage_files, any number of write_staged calls,
 * then put_in_place; they share the StagedFiles value, and after a failure the caller has to call
 * abandon. replace_folder runs its whole sequence in one call and cleans up after itself, with
 * folder_itself giving it the parent to work in. Failures are thrown as exceptions that carry the
 * path and the cause.
 */
#include "app/output_folder.h"

#include <stdio.h>     // renameat2
#include <stdlib.h>    // mkdtemp
#include <fcntl.h>     // AT_FDCWD
#include <sys/stat.h>  // umask

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace echolab {

namespace fs = std::filesystem;

StagedFiles stage_files(const fs::path& dir) {
    StagedFiles files{dir, {}, {}};
    for (int n = 0;; ++n) {
        const fs::path staging = dir / (".echolab-render-new." + std::to_string(n));
        std::error_code ec;
        // A name already held by a folder gives false with no error set, so the loop goes on to
        // the next number: with .0 and .1 left behind, this run takes .2. Other errors end the
        // loop at once.
        if (fs::create_directory(staging, ec)) {
            files.staging = staging;
            return files;
        }
        if ((ec && ec != std::errc::file_exists) || n == 999)
            throw std::runtime_error("cannot create a folder in " + dir.string() + ": " +
                                     (ec ? ec.message() : std::strerror(EEXIST)));
    }
}

void write_staged(StagedFiles& files, const std::string& name, std::string_view bytes) {
    write_file(files.staging / name, bytes, files.dir / name);
    // Recorded only after the write has returned, because put_in_place renames exactly these names
    // and spares them when it clears old files.
    files.written.insert(name);
}

void abandon(const StagedFiles& files) {
    std::error_code ec;
    // The staging path is empty when stage_files never returned. Errors are dropped so that the
    // failure that led here stays the one reported.
    if (!files.staging.empty()) fs::remove_all(files.staging, ec);
}

void put_in_place(const StagedFiles& files, const std::function<bool(const std::string&)>& replaced) {
    for (const std::string& name : files.written) {
        const fs::path file = files.dir / name;
        if (std::rename((files.staging / name).c_str(), file.c_str()) != 0)
            throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(errno));
    }
    std::error_code ec;
    // fs::remove takes a folder only when it is empty, so a file in it that was never recorded in
    // written stops the call here instead of vanishing.
    fs::remove(files.staging, ec);
    if (ec) throw std::runtime_error("cannot remove " + files.staging.string() + ": " + ec.message());
    fs::directory_iterator entries(files.dir, ec);
    if (ec) throw std::runtime_error("cannot read " + files.dir.string() + ": " + ec.message());
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (!replaced(name) || files.written.contains(name)) continue;
        // The status is that of the entry itself, not of a link's target: a link is removed as a
        // link, and a folder with a matching name stays.
        const fs::file_status status = entry.symlink_status(ec);
        if (ec || !(fs::is_regular_file(status) || fs::is_symlink(status))) continue;
        if (!fs::remove(entry.path(), ec) && ec)
            throw std::runtime_error("cannot remove " + entry.path().string() + ": " + ec.message());
    }
}

fs::path folder_itself(const fs::path& dir) {
    fs::path p = fs::absolute(dir).lexically_normal();
    // After normalizing, /tmp/set/. is /tmp/set/ with an empty file name; its parent path is
    // /tmp/set. The root stays as it is.
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

void replace_folder(const fs::path& dir, std::string_view what, const std::function<void(const fs::path& aside)>& fill,
                    const std::function<bool(const fs::path&)>& is_ours) {
    const fs::path target = folder_itself(dir);
    const fs::path parent = target.parent_path();

    fs::path made;  // the outermost parent made here
    // For /a/b/c/set with only /a present, made ends as /a/b, so one remove_all undoes every
    // parent created below.
    for (fs::path p = parent; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        made = p;
        if (p == p.parent_path()) break;
    }
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw std::runtime_error("cannot create " + parent.string() + ": " + ec.message());

    std::string pattern = (parent / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) {
        const int error = errno;
        if (!made.empty()) fs::remove_all(made, ec);
        throw std::runtime_error("cannot write into " + parent.string() + ": " + std::strerror(error));
    }
    const fs::path temporary = pattern;
    bool keep_temporary = false;
    try {
        // mkdtemp makes the folder for its owner alone; the new one gets the
        // permissions any new folder gets.
        const mode_t mask = umask(0);
        // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
        // 0755.
        umask(mask);
        fs::permissions(temporary, static_cast<fs::perms>(0777 & ~mask));
        fill(temporary);
        // A rename over a missing or empty folder succeeds; a folder with entries gives ENOTEMPTY
        // or EEXIST, and only those two lead to the swap.
        if (std::rename(temporary.c_str(), target.c_str()) != 0) {
            const auto exchange = [&] {
                return renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
            };
            if ((errno != ENOTEMPTY && errno != EEXIST) || !exchange())
                throw std::runtime_error("cannot write " + dir.string() + ": " + std::strerror(errno));
            bool swapped_out_ours = false;
            try {
                // Asked after the swap, when the earlier folder lies at the temporary path. If it
                // cannot be read, the answer stays false and it goes back.
                swapped_out_ours = is_ours(temporary);
            } catch (const fs::filesystem_error&) {
            }
            if (!swapped_out_ours) {
                keep_temporary = !exchange();  // then it holds their files
                if (keep_temporary)
                    throw std::runtime_error("cannot put " + dir.string() + " back from " +
                                             temporary.string() + ": " + std::strerror(errno));
                throw std::runtime_error(dir.string() + " holds files that are not " + std::string(what) +
                                         "; give a new or empty folder");
            }
            fs::remove_all(temporary, ec);
        }
    } catch (...) {
        if (!keep_temporary) {
            fs::remove_all(temporary, ec);
            if (!made.empty()) fs::remove_all(made, ec);
        }
        throw;
    }
}

}  // namespace echolab
