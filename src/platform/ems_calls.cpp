// The typed EMS calls: registers in, interrupt 67h, status and values out.
#include "platform/ems_calls.h"

namespace {

constexpr uint8_t EMS_INTERRUPT = 0x67;

Regs call(uint8_t function, uint16_t handle = 0) {
    Regs regs;
    regs.set_ah(function);
    regs.dx = handle;
    return regs;
}

Regs make(Regs regs) {
    int86(EMS_INTERRUPT, regs);
    return regs;
}

// Function 4Eh: subfunction 0 saves the context to ES:DI, 1 restores it from DS:SI.
uint8_t exchange_page_map(uint8_t subfunction, FarPointer context) {
    Regs regs = call(0x4E);
    regs.set_al(subfunction);
    regs.es = regs.ds = far_segment(context);
    regs.di = regs.si = far_offset(context);
    int86(EMS_INTERRUPT, regs);  // in place: the mixer restores a context per channel and tick
    return regs.ah();
}

} // namespace

uint8_t ems_get_status() { return make(call(0x40)).ah(); }

uint8_t ems_get_page_frame(uint16_t& segment) {
    Regs out = make(call(0x41));
    if (out.ah() == 0) segment = out.bx;
    return out.ah();
}

uint8_t ems_get_version(uint8_t& version) {
    Regs out = make(call(0x46));
    if (out.ah() == 0) version = out.al();
    return out.ah();
}

uint8_t ems_allocate_pages(uint16_t pages, uint16_t& handle) {
    Regs regs = call(0x43);
    regs.bx = pages;
    Regs out = make(regs);
    if (out.ah() == 0) handle = out.dx;
    return out.ah();
}

uint8_t ems_deallocate(uint16_t handle) { return make(call(0x45, handle)).ah(); }

uint8_t ems_map_page(uint16_t handle, uint8_t physical, uint16_t logical) {
    Regs regs = call(0x44, handle);
    regs.set_al(physical);
    regs.bx = logical;
    return make(regs).ah();
}

uint8_t ems_map_pages(uint16_t handle, FarPointer pairs, uint16_t count) {
    Regs regs = call(0x50, handle);
    regs.set_al(0x00);
    regs.cx = count;
    regs.ds = far_segment(pairs);
    regs.si = far_offset(pairs);
    return make(regs).ah();
}

uint8_t ems_save_page_map(FarPointer context) { return exchange_page_map(0x00, context); }
uint8_t ems_restore_page_map(FarPointer context) { return exchange_page_map(0x01, context); }

uint8_t ems_page_map_size(uint8_t& bytes) {
    Regs regs = call(0x4E);
    regs.set_al(0x03);
    Regs out = make(regs);
    if (out.ah() == 0) bytes = out.al();
    return out.ah();
}
