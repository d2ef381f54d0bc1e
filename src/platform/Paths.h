// Environment, folders and file identity: where the program finds its own and the user's files.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// The value of an environment variable; "" when it is unset.
std::string getEnv(const char* name);

// The program's data folder ("Vexaro" in $XDG_DATA_HOME when that is absolute, else in
// $HOME/.local/share, else the relative "VexaroData"), created (mode 0700) on every call.
std::string dataDir();

// Joins two path texts with one '/', unless `base` is empty or already ends with one; an absolute
// `name` replaces `base`.
std::string joinPath(const std::string& base, const std::string& name);

// The user's Videos folder: XDG_VIDEOS_DIR from user-dirs.dirs, else $HOME/Videos; "" without HOME.
std::string userVideosDir();

// Why `name` cannot be one file's name inside a folder on this system, as the log line "ERROR: the
// file name ...; not run."; null when it can be.
const char* fileNameRefusal(const std::string& name);

// What comes before the last '/' of `path`: "/" for a name in the root, "" when there is no '/'.
std::string parentDir(const std::string& path);

// The folder of the running program (from /proc/self/exe); "" when it cannot be read.
std::string programDir();

// `path` made absolute against the working folder; unchanged when it already is, or when the
// working folder cannot be read.
std::string absolutePath(const std::string& path);

// An existing regular file (through symbolic links); any failure counts as absence.
bool isRegularFile(const std::string& path);

// The size of what is at `path` (through symbolic links); -1 when nothing is there or it cannot be
// looked at.
long long fileSize(const std::string& path);

// True when `path` is a folder (through symbolic links) that holds an entry, or whose entries
// cannot be read.
bool folderHasEntries(const std::string& path);

// An existing folder (through symbolic links); any failure counts as absence.
bool isFolder(const std::string& path);

// A regular file that the current user may execute.
bool isExecutableFile(const std::string& path);

// The first executable regular file called `name` in a folder of PATH; "" when none.
std::string findOnPath(const std::string& name);
// The same over `pathText`, a list of folders in PATH's form.
std::string findOnPath(const std::string& name, const std::string& pathText);

// True when both paths name the same file (hard and symbolic links included).
bool sameFile(const std::string& a, const std::string& b);

// A text that changes when the file at `path` is replaced or changed (device, inode, size and
// modification time); "" when there is no file.
std::string fileStamp(const std::string& path);

// Creates the folder and its missing parents with `mode`; true when the folder exists afterwards.
bool makeDirs(const std::string& path, unsigned mode);
// The same; on failure `error` holds the system's reason and the folder it stopped at.
bool makeDirs(const std::string& path, unsigned mode, std::string& error);

// Changes the permission bits; true on success.
bool setFileMode(const std::string& path, unsigned mode);

// Renames `from` to `to`, replacing a file at `to`; true on success.
bool renameFile(const std::string& from, const std::string& to);
// The same; on failure `error` holds the system's reason.
bool renameFile(const std::string& from, const std::string& to, std::string& error);

// Reads a whole regular file of at most `maxBytes` into `data`; false for anything else. A FIFO or
// a device at `path` is never waited for.
bool readRegularFile(const std::string& path, size_t maxBytes, std::string& data);
// The first `count` bytes (fewer when the file is shorter) of a regular file into `data`; false
// for anything else, with the same care for FIFOs and devices.
bool readFileStart(const std::string& path, size_t count, std::string& data);

// Removes a file; true when it is gone afterwards (also when it never was there).
bool removeFile(const std::string& path);

// Creates `path` as a new regular file with `mode` and opens it for binary writing, removing a
// file or link that had the name first, so that no link and no other file is ever written
// through. Null on failure.
std::FILE* createFileNew(const std::string& path, unsigned mode);

// The names in a folder, without "." and ".."; empty when it cannot be read.
std::vector<std::string> listFolder(const std::string& dir);

// One file met by walkFiles.
struct WalkedFile {
    std::string path; // the folder's text and the names below it, joined by joinPath
    std::string name;
    int depth = 0; // 0 = directly inside the walked folder
    unsigned long long size = 0;
    long long modTimeNs = 0; // last write, nanoseconds since 1970
};

// Walks the folder (with `recursive` its whole tree, depth first, never through a link to a
// folder) and hands every regular file, or link to one, whose name and depth pass `wanted` to
// `onFile`. Only those files are looked at with one status call each; a name that is not valid
// UTF-8 is passed over, folder or file. A folder, or any sub-folder, that cannot be opened or read
// ends the whole walk quietly with what was found.
void walkFiles(const std::string& dir, bool recursive, const std::function<bool(const char* name, int depth)>& wanted,
               const std::function<void(WalkedFile&& file)>& onFile);

// The names of the folders (and links to folders) directly inside `dir`, in the order the folder
// lists them; names that are not valid UTF-8 are left out. Empty when it cannot be read, and what
// was found when reading stops part way.
std::vector<std::string> listSubfolders(const std::string& dir);

// Writes `data` to a temporary file beside `path` with `mode`, then renames it over `path`, so that
// a failure at any point leaves the old file as it was. The temporary file is `temporaryPath`, or
// when that is "" a random name beside `path`.
bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode,
                     const std::string& temporaryPath = "");
// The same; on failure `error` says "cannot write " + `path` + ": " + the system's reason.
bool writeFileAtomic(const std::string& path, const std::string& data, unsigned mode, std::string& error,
                     const std::string& temporaryPath = "");

} // namespace platform
