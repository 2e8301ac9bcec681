// The key schedule of the table-driven DES, in fixed bit operations
// (Des/key_schedule_impl.hpp): four rounds at a time in 128-bit vectors
// where the target has them, eight with AVX2, sixteen with AVX-512.
#include "Des/key_schedule_impl.hpp"
#include "common/cpu.hpp"
#include "common/wipe.hpp"

namespace zorvane::Des::table_des {

void WipeSchedule(Schedule& schedule) noexcept { common::SecureWipeObject(schedule); }

void BuildSchedule(const std::uint8_t key[8], Schedule& schedule) noexcept {
    BuildTextSchedule(std::string_view(reinterpret_cast<const char*>(key), 8), schedule);
}

void BuildSchedulePortable(const std::uint8_t key[8], Schedule& schedule) noexcept {
    ScheduleOfBytes<4>(key, 8, schedule);
}

void BuildTextSchedule(std::string_view key, Schedule& schedule) noexcept {
    // The key is read where it lies, with no padded copy to wipe.
    const std::size_t n = key.size() < 8 ? key.size() : 8;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(key.data());
#if ZORVANE_X86
    const common::cpu::Features cpu = common::cpu::Features::This();
    if (cpu.bitalg) {
        BuildTextScheduleBitalg(bytes, n, schedule);
        return;
    }
    if (cpu.avx512) {
        BuildTextScheduleAvx512(bytes, n, schedule);
        return;
    }
    if (cpu.avx2) {
        BuildTextScheduleAvx2(bytes, n, schedule);
        return;
    }
#endif
    ScheduleOfBytes<4>(bytes, n, schedule);
}

}  // namespace zorvane::Des::table_des
