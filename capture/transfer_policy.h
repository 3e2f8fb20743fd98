// The bandwidth policy's nine calls as the driver names them
// (platform/policy/transfer_policy.h).
#pragma once

#include "platform/policy/transfer_policy.h"

namespace zkm37::capture {

using policy::kReserveIdle;
using policy::kReserveStreaming;
using policy::PolicyHandle;
using policy::TransferPolicy;

}  // namespace zkm37::capture
