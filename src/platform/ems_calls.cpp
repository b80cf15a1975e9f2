// The typed EMS calls: registers in, interrupt 67h, status and values out. The mixer
// maps once per channel and tick, so each call fills one register set and the driver
// answers in it: no copies on the way.
#include "platform/ems_calls.h"

namespace {

constexpr uint8_t EMS_INTERRUPT = 0x67;

Regs function(uint8_t number, uint16_t handle = 0) {
    Regs regs;
    regs.set_ah(number);
    regs.dx = handle;
    return regs;
}

// Makes the call in `regs`; the driver's status.
uint8_t call(Regs& regs) {
    int86(EMS_INTERRUPT, regs);
    return regs.ah();
}

// Function 4Eh: subfunction 0 saves the context to ES:DI, 1 restores it from DS:SI.
uint8_t exchange_page_map(uint8_t subfunction, FarPointer context) {
    Regs regs = function(0x4E);
    regs.set_al(subfunction);
    regs.es = regs.ds = far_segment(context);
    regs.di = regs.si = far_offset(context);
    return call(regs);
}

} // namespace

uint8_t ems_get_status() {
    Regs regs = function(0x40);
    return call(regs);
}

uint8_t ems_get_page_frame(uint16_t& segment) {
    Regs regs = function(0x41);
    uint8_t status = call(regs);
    if (status == 0) segment = regs.bx;
    return status;
}

uint8_t ems_get_version(uint8_t& version) {
    Regs regs = function(0x46);
    uint8_t status = call(regs);
    if (status == 0) version = regs.al();
    return status;
}

uint8_t ems_allocate_pages(uint16_t pages, uint16_t& handle) {
    Regs regs = function(0x43);
    regs.bx = pages;
    uint8_t status = call(regs);
    if (status == 0) handle = regs.dx;
    return status;
}

uint8_t ems_deallocate(uint16_t handle) {
    Regs regs = function(0x45, handle);
    return call(regs);
}

uint8_t ems_map_page(uint16_t handle, uint8_t physical, uint16_t logical) {
    Regs regs = function(0x44, handle);
    regs.set_al(physical);
    regs.bx = logical;
    return call(regs);
}

uint8_t ems_map_pages(uint16_t handle, FarPointer pairs, uint16_t count) {
    Regs regs = function(0x50, handle);
    regs.cx = count;
    regs.ds = far_segment(pairs);
    regs.si = far_offset(pairs);
    return call(regs);
}

uint8_t ems_save_page_map(FarPointer context) { return exchange_page_map(0x00, context); }
uint8_t ems_restore_page_map(FarPointer context) { return exchange_page_map(0x01, context); }

uint8_t ems_page_map_size(uint8_t& bytes) {
    Regs regs = function(0x4E);
    regs.set_al(0x03);
    uint8_t status = call(regs);
    if (status == 0) bytes = regs.al();
    return status;
}
