// Private: miniSEED 3 records for the reader of io/mseed.cpp, and CRC-32C.
#pragma once

#include "include/qelio.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Exported by libmseed 2 though not declared in libmseed.h: decode Steim frames (input length in
// bytes) into samplecount samples (output length in bytes); the number of samples or a negative
// error; swapflag set when the frames' byte order is not the host's.
extern "C" int msr_decode_steim1(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                                 char* srcname, int swapflag);
extern "C" int msr_decode_steim2(int32_t* input, int inputlength, int samplecount, int32_t* output, int outputlength,
                                 char* srcname, int swapflag);

namespace qelio {

// CRC-32C (Castagnoli, reflected 0x82F63B78), continuing from crc (0 to start).
uint32_t Crc32c(const uint8_t* p, size_t n, uint32_t crc);

struct Mseed3Info {
    std::string net, sta, loc, cha;
    char quality;
    int64_t start;  // microseconds
    double rate;
    uint32_t count;
    uint8_t encoding;
    size_t reclen, payload, cbPayload;
};

// A record starts here ("MS" and version 3).
bool IsMseed3(const uint8_t* p, size_t cb);
// Checks the record at p (lengths, CRC, time, identifier) and describes it; false with the
// reason.
bool Mseed3Parse(const uint8_t* p, size_t cb, Mseed3Info* pi, std::string* pwhy);
// Decodes its info.count samples into out; false with the reason.
bool Mseed3Decode(const uint8_t* p, const Mseed3Info& info, LONG* out, std::string* pwhy);

}  // namespace qelio
