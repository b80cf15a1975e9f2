// (being written)
#include "platform/ems.h"
void ems_interrupt(Regs&) {}
void ems_driver_reset(const MachineConfig&) {}
bool ems_driver_present() { return false; }
uint8_t ems_driver_id() { return 0; }
