// Directory packets (types 6 and 130) of a few devices in any order: only FormatException may come
// out, assemblers stay bounded, and valid listings come back as they were built.
#include "core/protocol/directory_parser.h"
#include "fuzz_input.h"
#include "toolkit/exception.h"

#include <vector>

namespace {

void putU16(std::vector<std::uint8_t>& b, std::uint16_t v)
{
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void putU32(std::vector<std::uint8_t>& b, std::uint32_t v)
{
    putU16(b, static_cast<std::uint16_t>(v));
    putU16(b, static_cast<std::uint16_t>(v >> 16));
}

// A well-formed listing content of a few folders and sessions, drawn from the input.
std::vector<std::uint8_t> validContent(qv::fuzz::FuzzInput& in, std::uint16_t& parentCount)
{
    std::vector<std::uint8_t> content;
    parentCount = in.u8() % 4;
    for (int i = 0; i < parentCount; ++i) {
        const auto header = in.bytes(90);
        content.insert(content.end(), header.begin(), header.end());
        content.resize(content.size() + (90 - header.size()), 0);
        const std::uint16_t sessions = in.u8() % 4;
        putU16(content, sessions);
        for (int j = 0; j < sessions; ++j) {
            const auto entry = in.bytes(44);
            content.insert(content.end(), entry.begin(), entry.end());
            content.resize(content.size() + (44 - entry.size()), 0);
        }
    }
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace qv;
    fuzz::FuzzInput in(data, size);

    // The content parser alone, over raw bytes.
    {
        fuzz::FuzzInput raw(data, size);
        const std::uint16_t parentCount = raw.u16();
        try {
            (void)parseDirectoryContent130(raw.rest(), parentCount);
        } catch (const FormatException&) {
        }
    }

    DirectoryHandler handler;
    std::vector<std::vector<std::uint8_t>> payloads; // keep every payload alive while in use
    while (!in.empty()) {
        const std::uint8_t op = in.u8();
        std::vector<std::uint8_t> payload(32, 0);
        payload[0] = static_cast<std::uint8_t>('A' + (op & 1)); // two devices
        const bool valid = (op & 0x10) != 0;
        std::uint16_t parentCount = 0;
        std::vector<std::uint8_t> content;
        if (valid) {
            content = validContent(in, parentCount);
        } else {
            parentCount = in.u16();
            const auto raw = in.bytes(in.u8());
            content.assign(raw.begin(), raw.end());
        }
        std::uint32_t total = 0;
        std::uint32_t seq = 0;
        switch ((op >> 2) & 3) {
        case 0: // a single frame
            seq = in.u8();
            break;
        case 1: // a small fragmented listing
            total = 1 + in.u8() % 4;
            seq = in.u8() % (total + 1);
            break;
        default: // anything on the wire
            seq = in.u32();
            total = in.u32();
            break;
        }
        putU32(payload, seq);
        putU32(payload, total);
        putU16(payload, parentCount);
        payload.insert(payload.end(), content.begin(), content.end());
        if (op & 0x20) {
            payload.resize(in.u8() % 48); // a short header now and then
        }

        PacketModel packet;
        packet.type = (op & 0x40) ? 0x8082 : 0x0006;
        packet.baseType = static_cast<std::uint16_t>(packet.type & 0x7FFF);
        payloads.push_back(std::move(payload));
        packet.payload = payloads.back();
        try {
            const auto result = handler.handle(packet);
            if (result && valid && total == 0 && result->groups.size() != parentCount) {
                __builtin_trap();
            }
        } catch (const FormatException& e) {
            if (e.message().isEmpty()) {
                __builtin_trap();
            }
        }
        if (handler.assemblerCount() > 4) { // two devices, two types
            __builtin_trap();
        }
        for (const std::uint16_t type : {std::uint16_t{6}, std::uint16_t{130}}) {
            for (const char* sn : {"A", "B"}) {
                if (const auto* assembler = handler.assembler(type, QString::fromLatin1(sn))) {
                    (void)assembler->missingSeqs();
                    if (assembler->total() && assembler->fragmentCount() > *assembler->total()) {
                        __builtin_trap();
                    }
                }
            }
        }
    }
    return 0;
}
