// The key schedule with AVX2: eight rounds at a time, their rotations by
// per-lane shifts. Only this file of the key schedule is built with AVX2
// enabled (src/CMakeLists.txt); Des/key_schedule.cpp calls it only where
// common::cpu::HasAvx2().
#if ZORVANE_X86
#include "Des/key_schedule_impl.hpp"

namespace zorvane::Des::table_des {

void BuildScheduleAvx2(const std::uint8_t key[8], Schedule& schedule) noexcept {
    ScheduleOfBytes<8>(key, 8, schedule);
}

void BuildTextScheduleAvx2(const std::uint8_t* key, std::size_t n, Schedule& schedule) noexcept {
    ScheduleOfBytes<8>(key, n, schedule);
}

}  // namespace zorvane::Des::table_des
#endif
