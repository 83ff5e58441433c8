// The CRC-16 of LHa, which each entry's data and a level-2 header carry.
#pragma once

#include <cstddef>
#include <cstdint>

/// The CRC-16 of LHa (polynomial 0x8005, reflected, from 0), several bytes a step.
uint16_t crc16(uint16_t crc, const uint8_t *bytes, size_t count);

/// The same, a byte a step: what the fast form is tested against.
uint16_t crc16_plain(uint16_t crc, const uint8_t *bytes, size_t count);

/// The CRC-16 of `count` bytes that repeat the `period` bytes of pattern
/// (from its first), in O(log count) steps.
uint16_t crc16_repeat(uint16_t crc, const uint8_t *pattern, size_t period, uint64_t count);
