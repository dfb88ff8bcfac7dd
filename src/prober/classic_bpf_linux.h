#pragma once

#include <cstddef>
#include <span>

#include <linux/filter.h>

#include "prober/classic_bpf.h"

// A classic BPF program in the kernel's own record, for SO_ATTACH_FILTER
// and for seccomp alike; `to` must hold at least as many instructions.
inline sock_fprog as_kernel_program(std::span<const filter_instruction> from,
                                    std::span<sock_filter> to)
{
    for (std::size_t i = 0; i < from.size(); ++i)
        to[i] = {from[i].code, from[i].jump_if_true, from[i].jump_if_false, from[i].operand};
    return {static_cast<unsigned short>(from.size()), to.data()};
}
