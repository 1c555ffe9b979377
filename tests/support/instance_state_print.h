#pragma once

#include <ostream>

#include "platform/instance_lock.h"

namespace zumbrela {

// Readable failures: "HeldByAnother", not a byte dump. GoogleTest finds this beside the type.
inline void PrintTo(InstanceState state, std::ostream* out) {
    switch (state) {
        case InstanceState::kOwned: *out << "Owned"; return;
        case InstanceState::kHeldByAnother: *out << "HeldByAnother"; return;
        case InstanceState::kUnguarded: *out << "Unguarded"; return;
    }
}

}  // namespace zumbrela
