// The emulated MS-DOS behind interrupt 21h: a memory arena of real MCBs in emulated
// memory, a handle table over host files, the console and the EMS driver's device,
// drive and directory calls over the host's current directory, find first/next over
// host directories, vectors, output and exit. int86 calls dos_interrupt; power-on
// calls dos_reset.
#include "platform/dos.h"

#include "platform/direct_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/ems.h"
#include "platform/host_file.h"
#include "platform/machine.h"

namespace {

// ---------------------------------------------------------------- results

void succeed(Regs& regs) {
    regs.set_carry(false);
}

void fail(Regs& regs, uint16_t error) {
    regs.ax = error;
    regs.set_carry(true);
}

uint16_t error_from_errno(int error) {
    switch (error) {
    case ENOENT: return DOS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return DOS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return DOS_ERROR_TOO_MANY_FILES;
    case EINVAL: return DOS_ERROR_INVALID_FUNCTION;
    case ENOMEM: return DOS_ERROR_INSUFFICIENT_MEMORY;
    default: return DOS_ERROR_ACCESS_DENIED;
    }
}

uint16_t error_from_path_status(HostPathStatus status) {
    switch (status) {
    case HostPathStatus::file_not_found: return DOS_ERROR_FILE_NOT_FOUND;
    case HostPathStatus::invalid_drive: return DOS_ERROR_INVALID_DRIVE;
    default: return DOS_ERROR_PATH_NOT_FOUND;
    }
}

// A directory that is not there is a missing path, whichever component is missing.
uint16_t directory_error(HostPathStatus status) {
    return status == HostPathStatus::invalid_drive ? DOS_ERROR_INVALID_DRIVE
                                                   : DOS_ERROR_PATH_NOT_FOUND;
}

// An ASCIIZ string of the program's, which may not run past the end of its segment.
bool read_asciiz(uint16_t segment, uint16_t offset, std::string& text) {
    text.clear();
    for (uint32_t o = offset; o < 0x10000; ++o) {
        char c = char(peek8(segment, uint16_t(o)));
        if (c == '\0') return true;
        text += c;
    }
    return false;
}

// A transfer ends where the buffer's offset would wrap, as DOS's does.
uint16_t transfer_length(uint16_t offset, uint16_t count) {
    return uint16_t(std::min<uint32_t>(count, 0x10000u - offset));
}

// DOS's own case rule for names. The program's (settings/text_case.h) lies above the
// platform, which includes nothing of the program.
char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_upper(x) == ascii_upper(y);
           });
}

// ---------------------------------------------------------------- arena

struct Mcb {
    uint16_t segment; // of the header; the block starts one paragraph later
    uint8_t type;
    uint16_t owner;
    uint16_t size;
};

Mcb read_mcb(uint16_t segment) {
    return {segment, peek8(segment, 0), peek16(segment, MCB_OWNER_OFFSET),
            peek16(segment, MCB_SIZE_OFFSET)};
}

void write_mcb(const Mcb& mcb) {
    poke8(mcb.segment, 0, mcb.type);
    poke16(mcb.segment, MCB_OWNER_OFFSET, mcb.owner);
    poke16(mcb.segment, MCB_SIZE_OFFSET, mcb.size);
}

uint32_t after(const Mcb& mcb) {
    return uint32_t(mcb.segment) + mcb.size + 1;
}
Mcb next_mcb(const Mcb& mcb) {
    return read_mcb(uint16_t(after(mcb)));
}

// Every header signed, the chain inside conventional memory, the last block ending it.
bool arena_intact() {
    for (Mcb mcb = read_mcb(DOS_FIRST_MCB_SEGMENT);; mcb = next_mcb(mcb)) {
        if (mcb.type == MCB_LAST) return after(mcb) == CONVENTIONAL_END_SEGMENT;
        if (mcb.type != MCB_MIDDLE || after(mcb) >= CONVENTIONAL_END_SEGMENT) return false;
    }
}

// Joins neighbouring free blocks, so that first fit and the largest size see each run
// of free memory as one block.
void arena_merge_free() {
    Mcb mcb = read_mcb(DOS_FIRST_MCB_SEGMENT);
    while (mcb.type != MCB_LAST) {
        Mcb next = next_mcb(mcb);
        if (mcb.owner == 0 && next.owner == 0) {
            mcb.size = uint16_t(mcb.size + next.size + 1);
            mcb.type = next.type;
            write_mcb(mcb);
        } else {
            mcb = next;
        }
    }
}

bool arena_tidy() {
    if (!arena_intact()) return false;
    arena_merge_free();
    return true;
}

// The block whose memory starts at `segment`.
bool arena_find(uint16_t segment, Mcb& found) {
    for (Mcb mcb = read_mcb(DOS_FIRST_MCB_SEGMENT);; mcb = next_mcb(mcb)) {
        if (mcb.segment + 1u == segment) {
            found = mcb;
            return true;
        }
        if (mcb.type == MCB_LAST) return false;
    }
}

// Gives the block `paragraphs` and makes the rest (if any) a free block after it.
void arena_split(Mcb mcb, uint16_t paragraphs) {
    if (mcb.size > paragraphs) {
        write_mcb({uint16_t(mcb.segment + paragraphs + 1), mcb.type, 0,
                   uint16_t(mcb.size - paragraphs - 1)});
        mcb.type = MCB_MIDDLE;
        mcb.size = paragraphs;
    }
    write_mcb(mcb);
}

uint16_t arena_largest_free() {
    uint16_t largest = 0;
    for (Mcb mcb = read_mcb(DOS_FIRST_MCB_SEGMENT);; mcb = next_mcb(mcb)) {
        if (mcb.owner == 0) largest = std::max(largest, mcb.size);
        if (mcb.type == MCB_LAST) return largest;
    }
}

void dos_allocate(Regs& regs) {
    if (!arena_tidy()) return fail(regs, DOS_ERROR_ARENA_TRASHED);
    for (Mcb mcb = read_mcb(DOS_FIRST_MCB_SEGMENT);; mcb = next_mcb(mcb)) {
        if (mcb.owner == 0 && mcb.size >= regs.bx) {
            mcb.owner = DOS_PSP_SEGMENT;
            arena_split(mcb, regs.bx);
            regs.ax = uint16_t(mcb.segment + 1);
            return succeed(regs);
        }
        if (mcb.type == MCB_LAST) break;
    }
    regs.bx = arena_largest_free();
    fail(regs, DOS_ERROR_INSUFFICIENT_MEMORY);
}

// A block that is already free is refused like any other non-block.
void dos_free(Regs& regs) {
    if (!arena_tidy()) return fail(regs, DOS_ERROR_ARENA_TRASHED);
    Mcb mcb;
    if (!arena_find(regs.es, mcb) || mcb.owner == 0) return fail(regs, DOS_ERROR_INVALID_BLOCK);
    mcb.owner = 0;
    write_mcb(mcb);
    succeed(regs);
}

void dos_resize(Regs& regs) {
    if (!arena_tidy()) return fail(regs, DOS_ERROR_ARENA_TRASHED);
    Mcb mcb;
    if (!arena_find(regs.es, mcb) || mcb.owner == 0) return fail(regs, DOS_ERROR_INVALID_BLOCK);
    Mcb grown = mcb;
    if (mcb.type == MCB_MIDDLE) {
        Mcb next = next_mcb(mcb);
        if (next.owner == 0) {
            grown.size = uint16_t(mcb.size + next.size + 1);
            grown.type = next.type;
        }
    }
    if (grown.size < regs.bx) {
        regs.bx = grown.size;
        return fail(regs, DOS_ERROR_INSUFFICIENT_MEMORY);
    }
    arena_split(regs.bx > mcb.size ? grown : mcb, regs.bx);
    succeed(regs);
}

// ---------------------------------------------------------------- handles

enum class HandleKind : uint8_t {
    closed,
    console_input,
    console_output,
    console_error,
    ems_device,
    file
};

struct DosHandle {
    HandleKind kind = HandleKind::closed;
    HostFd fd;
    bool reply_pending = false; // the EMS device was written to: its reply is due
};

std::array<DosHandle, DOS_HANDLE_COUNT> handles;

constexpr uint16_t FIRST_FILE_HANDLE = 3;
constexpr uint16_t CONSOLE_DEVICE_INFO = 0x80D3; // character device, console in and out
constexpr uint16_t EMS_DEVICE_INFO = 0xC080;     // character device taking IOCTL strings
constexpr uint16_t FILE_DEVICE_INFO = DOS_CURRENT_DRIVE;
constexpr uint8_t DEVICE_READY = 0xFF;
constexpr std::string_view EMS_DEVICE_NAME = "EMMXXXX0";

constexpr std::size_t EMS_REPLY_BYTES = 10;

std::array<uint8_t, EMS_REPLY_BYTES> ems_reply() {
    std::array<uint8_t, EMS_REPLY_BYTES> reply{'E', 'M', 'M', 'X', 'X', 'X', 'X', '0', '-', '-'};
    if (ems_driver_id() == 1) {
        reply[8] = 'B';
        reply[9] = 'W';
    }
    return reply;
}

DosHandle* handle_of(uint16_t number) {
    if (number >= handles.size() || handles[number].kind == HandleKind::closed) return nullptr;
    return &handles[number];
}

std::FILE* console_stream(HandleKind kind) {
    return kind == HandleKind::console_error ? stderr : stdout;
}

void console_write(std::FILE* stream, const void* bytes, std::size_t count) {
    std::fwrite(bytes, 1, count, stream);
    std::fflush(stream);
}

void dos_open(Regs& regs) {
    std::string name;
    if (!read_asciiz(regs.ds, regs.dx, name)) return fail(regs, DOS_ERROR_PATH_NOT_FOUND);
    static constexpr int open_flags[] = {O_RDONLY, O_WRONLY, O_RDWR};
    uint8_t access = regs.al() & 0x07;
    if (access > 2) return fail(regs, DOS_ERROR_INVALID_ACCESS);
    auto slot = std::find_if(handles.begin() + FIRST_FILE_HANDLE, handles.end(),
                             [](const DosHandle& h) { return h.kind == HandleKind::closed; });
    if (slot == handles.end()) return fail(regs, DOS_ERROR_TOO_MANY_FILES);

    if (ems_driver_present() && equal_ignoring_case(name, EMS_DEVICE_NAME)) {
        slot->kind = HandleKind::ems_device;
        slot->reply_pending = false;
    } else {
        std::string path;
        HostPathStatus status = host_resolve_existing(name, path);
        if (status != HostPathStatus::found) return fail(regs, error_from_path_status(status));
        HostFd fd(::open(path.c_str(), open_flags[access] | O_CLOEXEC));
        if (!fd.valid()) return fail(regs, error_from_errno(errno));
        struct stat info;
        if (fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode))
            return fail(regs, DOS_ERROR_ACCESS_DENIED);
        slot->kind = HandleKind::file;
        slot->fd = std::move(fd);
    }
    regs.ax = uint16_t(slot - handles.begin());
    succeed(regs);
}

void dos_close(Regs& regs) {
    DosHandle* handle = handle_of(regs.bx);
    if (!handle) return fail(regs, DOS_ERROR_INVALID_HANDLE);
    handle->fd.reset();
    handle->kind = HandleKind::closed;
    succeed(regs);
}

// Keys belong to the BIOS front-end, so standard input reads as at its end rather than
// waiting on the raw terminal.
void dos_read(Regs& regs) {
    DosHandle* handle = handle_of(regs.bx);
    if (!handle) return fail(regs, DOS_ERROR_INVALID_HANDLE);
    uint16_t count = transfer_length(regs.dx, regs.cx);
    uint8_t* buffer = mem_ptr(regs.ds, regs.dx, count);
    uint16_t done = 0;
    if (handle->kind == HandleKind::ems_device && handle->reply_pending) {
        std::array<uint8_t, EMS_REPLY_BYTES> reply = ems_reply();
        done = uint16_t(std::min<std::size_t>(count, reply.size()));
        std::copy_n(reply.begin(), done, buffer);
        handle->reply_pending = false;
    } else if (handle->kind == HandleKind::file) {
        while (done < count) {
            ssize_t got = ::read(handle->fd.get(), buffer + done, count - done);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return fail(regs, error_from_errno(errno));
            if (got == 0) break;
            done = uint16_t(done + got);
        }
    }
    regs.ax = done;
    succeed(regs);
}

// A write of 0 bytes to a file cuts it at the current position, as in DOS.
// Answers 0 or the DOS error.
uint16_t file_write(int fd, const uint8_t* bytes, uint16_t count, uint16_t& done) {
    if (count == 0) {
        off_t position = lseek(fd, 0, SEEK_CUR);
        bool cut = position >= 0 && ftruncate(fd, position) == 0;
        return cut ? 0 : error_from_errno(errno);
    }
    while (done < count) {
        ssize_t put = ::write(fd, bytes + done, count - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return error_from_errno(errno);
        done = uint16_t(done + put);
    }
    return 0;
}

void dos_write(Regs& regs) {
    DosHandle* handle = handle_of(regs.bx);
    if (!handle) return fail(regs, DOS_ERROR_INVALID_HANDLE);
    uint16_t count = transfer_length(regs.dx, regs.cx);
    const uint8_t* bytes = mem_ptr(regs.ds, regs.dx, count);
    uint16_t done = 0;
    switch (handle->kind) {
    case HandleKind::file:
        if (uint16_t error = file_write(handle->fd.get(), bytes, count, done))
            return fail(regs, error);
        break;
    case HandleKind::ems_device:
        handle->reply_pending = count > 0;
        done = count;
        break;
    default:
        console_write(console_stream(handle->kind), bytes, count);
        done = count;
        break;
    }
    regs.ax = done;
    succeed(regs);
}

void dos_seek(Regs& regs) {
    DosHandle* handle = handle_of(regs.bx);
    if (!handle) return fail(regs, DOS_ERROR_INVALID_HANDLE);
    static constexpr int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (regs.al() > 2) return fail(regs, DOS_ERROR_INVALID_FUNCTION);
    uint32_t distance = (uint32_t(regs.cx) << 16) | regs.dx;
    off_t position = 0;
    if (handle->kind == HandleKind::file) {
        // From the start the distance is unsigned; from elsewhere it is signed.
        off_t offset = regs.al() == 0 ? off_t(distance) : off_t(int32_t(distance));
        position = lseek(handle->fd.get(), offset, whence[regs.al()]);
        if (position < 0) return fail(regs, error_from_errno(errno));
    }
    regs.ax = uint16_t(position);
    regs.dx = uint16_t(uint64_t(position) >> 16);
    succeed(regs);
}

uint16_t device_info(HandleKind kind) {
    switch (kind) {
    case HandleKind::ems_device: return EMS_DEVICE_INFO;
    case HandleKind::file: return FILE_DEVICE_INFO;
    default: return CONSOLE_DEVICE_INFO;
    }
}

// Drive maps: no drive letter exists on Linux, so every drive answers as a drive that
// does not exist (invalid drive, not "unsupported"), and the file selector lists none.
void dos_ioctl(Regs& regs) {
    switch (regs.al()) {
    case 0x00: {
        DosHandle* handle = handle_of(regs.bx);
        if (!handle) return fail(regs, DOS_ERROR_INVALID_HANDLE);
        regs.dx = regs.ax = device_info(handle->kind);
        return succeed(regs);
    }
    case 0x07:
        if (!handle_of(regs.bx)) return fail(regs, DOS_ERROR_INVALID_HANDLE);
        regs.set_al(DEVICE_READY);
        return succeed(regs);
    case 0x0E:
    case 0x0F: return fail(regs, DOS_ERROR_INVALID_DRIVE);
    default: return fail(regs, DOS_ERROR_INVALID_FUNCTION);
    }
}

// ---------------------------------------------------------------- drive and directory

std::string host_cwd() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::current_path(error);
    return error ? std::string() : path.string();
}

bool drive_is_current(uint8_t drive) {
    return drive == 0 || drive == DOS_CURRENT_DRIVE + 1;
}

void dos_change_directory(Regs& regs) {
    std::string name, path;
    if (!read_asciiz(regs.ds, regs.dx, name) || name.empty())
        return fail(regs, DOS_ERROR_PATH_NOT_FOUND);
    HostPathStatus status = host_resolve_existing(name, path);
    if (status != HostPathStatus::found) return fail(regs, directory_error(status));
    if (::chdir(path.c_str()) != 0)
        return fail(regs, errno == EACCES ? DOS_ERROR_ACCESS_DENIED : DOS_ERROR_PATH_NOT_FOUND);
    succeed(regs);
}

// The 64-byte buffer gets the path without its leading "/" (as DOS leaves out the drive
// and the first backslash), "/" separators kept. A host path that does not fit in 63
// characters fails with "path not found" and leaves the buffer untouched: a cut path
// would name another directory. dos_host_current_directory has the whole of it.
constexpr std::size_t CURRENT_DIRECTORY_BYTES = 64;

void dos_get_current_directory(Regs& regs) {
    if (!drive_is_current(regs.dl())) return fail(regs, DOS_ERROR_INVALID_DRIVE);
    std::string path = host_cwd();
    if (path.empty()) return fail(regs, DOS_ERROR_PATH_NOT_FOUND);
    std::string_view relative = std::string_view(path).substr(1);
    if (relative.size() >= CURRENT_DIRECTORY_BYTES) return fail(regs, DOS_ERROR_PATH_NOT_FOUND);
    mem_write(linear_address(regs.ds, regs.si), relative.data(), uint32_t(relative.size()));
    poke8(regs.ds, uint16_t(regs.si + relative.size()), 0);
    regs.ax = 0x0100;
    succeed(regs);
}

// ---------------------------------------------------------------- find first / next

struct FoundEntry {
    std::string name;
    uint8_t attribute;
    uint16_t time, date;
    uint32_t size;
};

struct Search {
    uint32_t serial = 0;
    std::vector<FoundEntry> entries;
};

Search search;
std::string found_name;
FarPointer dta_address = far_pointer(DOS_PSP_SEGMENT, 0x80);

// DOS's own bytes of the DTA: which search it belongs to and where it stands.
constexpr uint16_t DTA_SEARCH_SERIAL = 0x01; // u32
constexpr uint16_t DTA_SEARCH_INDEX = 0x05;  // u16

// "*" and "?" wildcards without regard to case; "X.*" also matches X without a dot,
// so "*.*" matches every name as it does in DOS.
bool wildcard_match(std::string_view pattern, std::string_view name) {
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || ascii_upper(pattern[p]) == ascii_upper(name[n]))) {
            ++p, ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool name_matches(std::string_view pattern, std::string_view name) {
    if (wildcard_match(pattern, name)) return true;
    return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
           wildcard_match(pattern.substr(0, pattern.size() - 2), name);
}

// DOS stamps: date from 1980 to 2107, time in two-second steps.
void dos_stamp(int64_t seconds, uint16_t& time, uint16_t& date) {
    std::time_t t = std::time_t(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    int year = local.tm_year + 1900;
    if (year < 1980) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    if (year > 2107) {
        time = uint16_t((23 << 11) | (59 << 5) | 29);
        date = uint16_t((127 << 9) | (12 << 5) | 31);
        return;
    }
    time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date = uint16_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// Names beginning with "." are hidden files, as DOS hid its own ("." and ".." aside).
FoundEntry found_entry(const HostDirEntry& entry) {
    FoundEntry found{entry.name, entry.directory ? DOS_ATTR_DIRECTORY : DOS_ATTR_ARCHIVE, 0, 0,
                     uint32_t(std::min<uint64_t>(entry.size, 0xFFFFFFFFu))};
    if (entry.directory) found.size = 0;
    if (entry.name.starts_with('.') && entry.name != "." && entry.name != "..")
        found.attribute |= DOS_ATTR_HIDDEN;
    dos_stamp(entry.modified, found.time, found.date);
    return found;
}

// Hidden, system and directory entries only when the search asks for them.
bool attribute_wanted(uint8_t attribute, uint8_t wanted) {
    return (attribute & (DOS_ATTR_HIDDEN | DOS_ATTR_SYSTEM | DOS_ATTR_DIRECTORY) & ~wanted) == 0;
}

HostDirEntry dot_entry(const std::string& directory, const char* name) {
    struct stat info;
    std::string path = directory + "/" + name;
    int64_t modified = stat(path.c_str(), &info) == 0 ? int64_t(info.st_mtime) : 0;
    return {name, true, 0, modified};
}

bool is_root(const std::string& directory) {
    std::error_code error;
    return std::filesystem::canonical(directory, error) == "/";
}

// The entries of `directory` that the search returns: "." and ".." first outside the
// root, then the rest in name order.
uint16_t collect_entries(const std::string& directory, std::string_view pattern, uint8_t wanted) {
    std::vector<HostDirEntry> listed;
    if (!host_list_directory(directory, listed)) return DOS_ERROR_PATH_NOT_FOUND;
    if (!is_root(directory)) {
        listed.insert(listed.begin(), dot_entry(directory, ".."));
        listed.insert(listed.begin(), dot_entry(directory, "."));
    }
    search.entries.clear();
    for (const HostDirEntry& entry : listed) {
        FoundEntry found = found_entry(entry);
        if (name_matches(pattern, entry.name) && attribute_wanted(found.attribute, wanted))
            search.entries.push_back(std::move(found));
    }
    return 0;
}

void write_dta_entry(const FoundEntry& entry) {
    uint16_t segment = far_segment(dta_address), offset = far_offset(dta_address);
    poke8(segment, uint16_t(offset + DTA_ATTRIBUTE), entry.attribute);
    poke16(segment, uint16_t(offset + DTA_TIME), entry.time);
    poke16(segment, uint16_t(offset + DTA_DATE), entry.date);
    poke32(segment, uint16_t(offset + DTA_SIZE), entry.size);
    std::array<char, DTA_NAME_BYTES> name{};
    if (entry.name.size() < DTA_NAME_BYTES) {
        std::copy(entry.name.begin(), entry.name.end(), name.begin());
    } else {
        std::copy_n(entry.name.begin(), DTA_NAME_BYTES - 2, name.begin());
        name[DTA_NAME_BYTES - 2] = '~';
    }
    mem_write(linear_address(segment, uint16_t(offset + DTA_NAME)), name.data(), DTA_NAME_BYTES);
}

void dos_find_next(Regs& regs) {
    uint16_t segment = far_segment(dta_address), offset = far_offset(dta_address);
    uint32_t serial = peek32(segment, uint16_t(offset + DTA_SEARCH_SERIAL));
    uint16_t index = peek16(segment, uint16_t(offset + DTA_SEARCH_INDEX));
    if (serial != search.serial || index >= search.entries.size()) {
        found_name.clear();
        return fail(regs, DOS_ERROR_NO_MORE_FILES);
    }
    const FoundEntry& entry = search.entries[index];
    write_dta_entry(entry);
    poke16(segment, uint16_t(offset + DTA_SEARCH_INDEX), uint16_t(index + 1));
    found_name = entry.name;
    regs.ax = 0;
    succeed(regs);
}

void dos_find_first(Regs& regs) {
    std::string text;
    if (!read_asciiz(regs.ds, regs.dx, text)) return fail(regs, DOS_ERROR_PATH_NOT_FOUND);
    std::size_t cut = text.find_last_of("/\\");
    std::string pattern = cut == std::string::npos ? text : text.substr(cut + 1);
    std::string directory = ".";
    if (cut == 0) {
        directory = "/";
    } else if (cut != std::string::npos) {
        HostPathStatus status = host_resolve_existing(text.substr(0, cut), directory);
        if (status != HostPathStatus::found) return fail(regs, directory_error(status));
    } else if (host_has_drive_letter(text)) {
        return fail(regs, DOS_ERROR_INVALID_DRIVE);
    }
    if (uint16_t error = collect_entries(directory, pattern, uint8_t(regs.cx)))
        return fail(regs, error);
    ++search.serial;
    uint16_t segment = far_segment(dta_address), offset = far_offset(dta_address);
    poke32(segment, uint16_t(offset + DTA_SEARCH_SERIAL), search.serial);
    poke16(segment, uint16_t(offset + DTA_SEARCH_INDEX), 0);
    dos_find_next(regs);
}

// ---------------------------------------------------------------- the rest

uint16_t static_next = DOS_IMAGE_SEGMENT;

void dos_print_string(Regs& regs) {
    uint32_t length = 0;
    while (regs.dx + length < 0x10000 && peek8(regs.ds, uint16_t(regs.dx + length)) != '$')
        ++length;
    console_write(stdout, mem_ptr(regs.ds, regs.dx, length), length);
    regs.set_al('$');
}

void dos_version(Regs& regs) {
    regs.ax = 0x0005; // AL major 5, AH minor 0
    regs.bx = 0xFF00; // OEM: Microsoft
    regs.cx = 0;
}

} // namespace

void dos_interrupt(Regs& regs) {
    switch (regs.ah()) {
    case 0x02: {
        char c = char(regs.dl());
        console_write(stdout, &c, 1);
        regs.set_al(regs.dl());
        break;
    }
    case 0x09: dos_print_string(regs); break;
    case 0x0E: regs.set_al(DOS_LAST_DRIVE); break; // other drives: none to select
    case 0x19: regs.set_al(DOS_CURRENT_DRIVE); break;
    case 0x1A: dta_address = far_pointer(regs.ds, regs.dx); break;
    case 0x25: set_vector(regs.al(), far_pointer(regs.ds, regs.dx)); break;
    case 0x2F:
        regs.es = far_segment(dta_address);
        regs.bx = far_offset(dta_address);
        break;
    case 0x30: dos_version(regs); break;
    case 0x35: {
        FarPointer vector = get_vector(regs.al());
        regs.es = far_segment(vector);
        regs.bx = far_offset(vector);
        break;
    }
    case 0x3B: dos_change_directory(regs); break;
    case 0x3D: dos_open(regs); break;
    case 0x3E: dos_close(regs); break;
    case 0x3F: dos_read(regs); break;
    case 0x40: dos_write(regs); break;
    case 0x42: dos_seek(regs); break;
    case 0x44: dos_ioctl(regs); break;
    case 0x47: dos_get_current_directory(regs); break;
    case 0x48: dos_allocate(regs); break;
    case 0x49: dos_free(regs); break;
    case 0x4A: dos_resize(regs); break;
    // The program has shut itself down before it asks to end: this ends the host
    // process with that status (atexit handlers and stdio flushing included), or with
    // the machine's when an output was lost and the program itself ended well.
    case 0x4C: std::exit(machine_exit_status(regs.al()));
    case 0x4E: dos_find_first(regs); break;
    case 0x4F: dos_find_next(regs); break;
    default: fail(regs, DOS_ERROR_INVALID_FUNCTION); break;
    }
}

void dos_reset(uint32_t conv_kib) {
    uint16_t free_paragraphs = uint16_t(std::min(conv_kib, MAX_CONV_KIB) * 64);
    uint16_t free_mcb = uint16_t(CONVENTIONAL_END_SEGMENT - free_paragraphs - 1);
    write_mcb({DOS_FIRST_MCB_SEGMENT, MCB_MIDDLE, DOS_PSP_SEGMENT,
               uint16_t(free_mcb - DOS_FIRST_MCB_SEGMENT - 1)});
    write_mcb({free_mcb, MCB_LAST, 0, free_paragraphs});
    static_next = DOS_IMAGE_SEGMENT;

    for (DosHandle& handle : handles) {
        handle.fd.reset();
        handle.kind = HandleKind::closed;
        handle.reply_pending = false;
    }
    handles[0].kind = HandleKind::console_input;
    handles[1].kind = HandleKind::console_output;
    handles[2].kind = HandleKind::console_error;

    dta_address = far_pointer(DOS_PSP_SEGMENT, 0x80);
    search.entries.clear();
    found_name.clear();
}

uint16_t dos_largest_free_block() {
    return arena_tidy() ? arena_largest_free() : 0;
}

uint16_t dos_static_segment(uint16_t paragraphs) {
    if (paragraphs > DOS_IMAGE_END_SEGMENT - static_next) return 0;
    uint16_t segment = static_next;
    static_next = uint16_t(static_next + paragraphs);
    mem_fill(linear_address(segment, 0), 0, uint32_t(paragraphs) * 16);
    return segment;
}

std::string_view dos_found_name() {
    return found_name;
}

std::string dos_host_current_directory() {
    return host_cwd();
}
