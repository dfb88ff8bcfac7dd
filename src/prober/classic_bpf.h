#pragma once

#include <cstddef>
#include <cstdint>

// Classic BPF, the same on every system that has it: the record of one
// instruction, laid out as Linux's sock_filter, the BSDs' bpf_insn and
// libpcap's bpf_insn all lay it out, and the opcodes the command's two
// filters use, the socket filter and the system-call filter.
struct filter_instruction {
    std::uint16_t code;
    std::uint8_t jump_if_true;
    std::uint8_t jump_if_false;
    std::uint32_t operand;
};

constexpr std::uint16_t LD_W_ABS = 0x20;   // A = 32 bits at k
constexpr std::uint16_t LD_H_ABS = 0x28;   // A = 16 bits at k
constexpr std::uint16_t LD_B_ABS = 0x30;   // A = byte at k
constexpr std::uint16_t LD_B_IND = 0x50;   // A = byte at X + k
constexpr std::uint16_t LD_H_IND = 0x48;   // A = 16 bits at X + k
constexpr std::uint16_t LD_W_IND = 0x40;   // A = 32 bits at X + k
constexpr std::uint16_t LD_W_LEN = 0x80;   // A = length of the data
constexpr std::uint16_t LD_IMM = 0x00;     // A = k
constexpr std::uint16_t LD_MEM = 0x60;     // A = M[k]
constexpr std::uint16_t LDX_MEM = 0x61;    // X = M[k]
constexpr std::uint16_t ST = 0x02;         // M[k] = A
constexpr std::uint16_t LDX_B_MSH = 0xB1;  // X = 4 * (byte at k & 0x0F)
constexpr std::uint16_t ALU_ADD_K = 0x04;  // A += k
constexpr std::uint16_t ALU_ADD_X = 0x0C;  // A += X
constexpr std::uint16_t ALU_AND_K = 0x54;  // A &= k
constexpr std::uint16_t ALU_LSH_K = 0x64;  // A <<= k
constexpr std::uint16_t ALU_XOR_X = 0xAC;  // A ^= X
constexpr std::uint16_t MISC_TAX = 0x07;   // X = A
constexpr std::uint16_t MISC_TXA = 0x87;   // A = X
constexpr std::uint16_t JMP_JA = 0x05;     // skip k instructions
constexpr std::uint16_t JMP_JEQ_K = 0x15;  // A == k
constexpr std::uint16_t JMP_JEQ_X = 0x1D;  // A == X
constexpr std::uint16_t JMP_JGT_K = 0x25;  // A > k
constexpr std::uint16_t JMP_JGT_X = 0x2D;  // A > X
constexpr std::uint16_t JMP_JGE_K = 0x35;  // A >= k
constexpr std::uint16_t JMP_JGE_X = 0x3D;  // A >= X
constexpr std::uint16_t JMP_JSET_K = 0x45; // A & k
constexpr std::uint16_t RET_K = 0x06;      // return k

// An instruction that does not branch.
constexpr filter_instruction step(std::uint16_t code, std::uint32_t operand = 0)
{
    return {code, 0, 0, operand};
}

// A test that skips if_true or if_false instructions; both fit 8 bits.
constexpr filter_instruction jump(std::uint16_t code, std::uint32_t operand, std::size_t if_true,
                                  std::size_t if_false)
{
    return {code, static_cast<std::uint8_t>(if_true), static_cast<std::uint8_t>(if_false), operand};
}
