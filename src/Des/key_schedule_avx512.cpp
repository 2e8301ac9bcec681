// The key schedule with AVX-512: all sixteen rounds in one vector, each
// shifted mask ORed in by one three-input instruction. Built with the
// AVX-512 flags (src/CMakeLists.txt); Des/key_schedule.cpp calls it only
// where common::cpu::HasAvx512().
#if ZORVANE_X86
#include "Des/key_schedule_impl.hpp"

namespace zorvane::Des::table_des {

void BuildTextScheduleAvx512(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept {
    ScheduleOfBytes<16>(key, n, schedule);
}

}  // namespace zorvane::Des::table_des
#endif
