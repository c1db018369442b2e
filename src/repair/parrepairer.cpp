// SPDX-License-Identifier: GPL-3.0-or-later
#include "repair/parrepairer.h"

namespace quillet {

// Takes a plain int, as LastResult() returns it, so a value outside ResultCode can arrive and gets
// the default text. The strings are literals: they stay valid for the whole run and must not be
// freed.
const char* ResultText(int code)
{
    switch (code) {
    case ResultSuccess: return "Success";
    case ResultRepairPossible: return "Repair Possible";
    case ResultRepairNotPossible: return "Repair Not Possible";
    case ResultInvalidArguments: return "Invalid Command Line Arguments";
    case ResultInsufficientCriticalData: return "Insufficient Critical Data";
    case ResultRepairFailed: return "Repair Failed";
    case ResultFileIOError: return "File I/O Error";
    case ResultLogicError: return "Logic Error";
    case ResultMemoryError: return "Memory Error";
    default: return "Unknown Error";
    }
}

} // namespace quillet
