// Power loss in the in-memory file services: a run stopped at a chosen
// operation, then every state the machine may show after its restart.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/fault_file_services.h"
#include "platform/testing/memory_file_services.h"

namespace qmtest {

// Up to this many unsynced changes of directory entries are tried in every
// combination; beyond, only all kept and all lost.
constexpr std::size_t POWER_LOSS_ALL_COMBINATIONS = 8;

// Calls `check` with each state a power loss may leave `stopped` in: each
// change of directory entries not yet made durable kept or lost (a rename
// as one change), and file data not yet synced kept or lost, every
// combination of them when there are few.
inline void for_each_power_loss(const plat::MemoryFileServices& stopped,
                                const std::function<void(plat::MemoryFileServices&, const std::string&)>& check) {
    const std::vector<std::string> names = stopped.unsynced_changes();
    std::vector<unsigned long> choices;
    if (names.size() <= POWER_LOSS_ALL_COMBINATIONS) {
        for (unsigned long m = 0; m < (1UL << names.size()); ++m) choices.push_back(m);
    } else {
        choices = {0, ~0UL};
    }
    for (bool data_kept : {false, true}) {
        for (unsigned long m : choices) {
            std::set<std::size_t> kept;
            std::string what = data_kept ? "data kept, changes kept:" : "unsynced data lost, changes kept:";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i < 64 && (m >> i & 1UL) == 0) continue;
                kept.insert(i);
                what += " [" + names[i] + "]";
            }
            auto machine = stopped.copy();
            machine->lose_power(kept, data_kept);
            check(*machine, what);
        }
    }
}

// The number of operations a run makes on `files`, through `run`.
inline long operations_of(const plat::MemoryFileServices& files, const std::function<void(plat::FileServices&)>& run) {
    auto machine = files.copy();
    plat::FaultFileServices fs(*machine);
    run(fs);
    return fs.operations();
}

// `files` after `run` stopped before its operation k: nothing from k on
// takes effect.
inline std::unique_ptr<plat::MemoryFileServices> stopped_at(const plat::MemoryFileServices& files, long k,
                                                            const std::function<void(plat::FileServices&)>& run) {
    auto machine = files.copy();
    plat::FaultFileServices fs(*machine);
    fs.stop_at(k);
    run(fs);
    return machine;
}

}  // namespace qmtest
