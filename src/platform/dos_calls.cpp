// The typed DOS calls: registers in, interrupt 21h, values out.
#include "platform/dos_calls.h"

namespace {

constexpr uint8_t DOS_INTERRUPT = 0x21;

// Begins a request with the function number in AH; AL carries whatever small argument the service
// takes there, such as a subfunction, access mode, vector number or exit code.
Regs call(uint8_t function, uint8_t al = 0) {
    Regs regs;
    regs.set_ah(function);
    regs.set_al(al);
    return regs;
}

// Takes the request by value, so int86 overwrites only this copy, and the result holds the
// registers as the interrupt left them. Carry in that result decides whether AX is an answer or an
// error code, so test it first.
Regs make(Regs regs) {
    int86(DOS_INTERRUPT, regs);
    return regs;
}

// A call that passes DS:DX.
Regs with_pointer(Regs regs, FarPointer pointer) {
    regs.ds = far_segment(pointer);
    regs.dx = far_offset(pointer);
    return regs;
}

// The count in AX is unsigned 16-bit and the result is a wider int, so a full transfer of FFFFh
// bytes comes back as 65535 and stays distinct from -1.
int transfer(uint8_t function, uint16_t handle, FarPointer buffer, uint16_t count) {
    Regs regs = with_pointer(call(function), buffer);
    regs.bx = handle;
    regs.cx = count;
    Regs out = make(regs);
    return out.carry() ? -1 : out.ax;
}

// BX holds a handle for subfunctions 00h and 07h, but a drive number for 0Eh and 0Fh.
Regs ioctl(uint8_t subfunction, uint16_t bx) {
    Regs regs = call(0x44, subfunction);
    regs.bx = bx;
    return make(regs);
}

} // namespace

// `error` and `largest` are written only on failure; after a success they keep the caller's
// values.
uint16_t dos_allocate(uint16_t paragraphs, uint16_t& error, uint16_t& largest) {
    Regs regs = call(0x48);
    regs.bx = paragraphs;
    Regs out = make(regs);
    if (!out.carry()) return out.ax;
    error = out.ax;
    largest = out.bx;
    return 0;
}

void dos_free(uint16_t segment) {
    Regs regs = call(0x49);
    regs.es = segment;
    make(regs);
}

int dos_open(FarPointer name, uint8_t access) {
    Regs out = make(with_pointer(call(0x3D, access), name));
    return out.carry() ? -1 : out.ax;
}

int dos_read(uint16_t handle, FarPointer buffer, uint16_t count) {
    return transfer(0x3F, handle, buffer, count);
}

int dos_write(uint16_t handle, FarPointer buffer, uint16_t count) {
    return transfer(0x40, handle, buffer, count);
}

void dos_close(uint16_t handle) {
    Regs regs = call(0x3E);
    regs.bx = handle;
    make(regs);
}

bool dos_device_information(uint16_t handle, uint16_t& information) {
    Regs out = ioctl(0x00, handle);
    if (out.carry()) return false;
    information = out.dx;
    return true;
}

bool dos_output_status(uint16_t handle, uint8_t& status) {
    Regs out = ioctl(0x07, handle);
    if (out.carry()) return false;
    status = out.al();
    return true;
}

bool dos_get_drive_map(uint8_t drive, uint8_t& mapped, uint16_t& error) {
    Regs out = ioctl(0x0E, drive);
    if (out.carry()) {
        error = out.ax;
        return false;
    }
    mapped = out.al();
    return true;
}

void dos_set_drive_map(uint8_t drive) { ioctl(0x0F, drive); }

uint16_t dos_version() {
    Regs out = make(call(0x30));
    // DOS puts the major number in AL and the minor in AH, so the bytes are swapped to make
    // versions compare in order: 3.30 arrives as AL = 3, AH = 30 and becomes 3 * 256 + 30 = 798.
    return uint16_t(out.al() << 8 | out.ah());
}

uint8_t dos_current_drive() { return make(call(0x19)).al(); }

void dos_select_drive(uint8_t drive) {
    Regs regs = call(0x0E);
    regs.set_dl(drive);
    make(regs);
}

bool dos_change_directory(FarPointer name) { return !make(with_pointer(call(0x3B), name)).carry(); }

void dos_set_dta(FarPointer dta) { make(with_pointer(call(0x1A), dta)); }

FarPointer dos_get_dta() {
    Regs out = make(call(0x2F));
    return far_pointer(out.es, out.bx);
}

bool dos_find_first(FarPointer pattern, uint8_t attributes) {
    Regs regs = with_pointer(call(0x4E), pattern);
    regs.cx = attributes;
    return !make(regs).carry();
}

// Takes no arguments because the search state lives in the current disk transfer area, which must
// stay set and unaltered since dos_find_first.
bool dos_find_next() { return !make(call(0x4F)).carry(); }

FarPointer dos_get_vector(uint8_t vector) {
    Regs out = make(call(0x35, vector));
    return far_pointer(out.es, out.bx);
}

// The address goes in through DS:DX although dos_get_vector receives it in ES:BX; a saved result
// can be passed back here unchanged.
void dos_set_vector(uint8_t vector, FarPointer address) {
    Regs regs = call(0x25, vector);
    regs.ds = far_segment(address);
    regs.dx = far_offset(address);
    make(regs);
}

void dos_exit(uint8_t code) { make(call(0x4C, code)); }
