/*
 * Tests the reading of device directory listings with payloads built byte by byte by the helpers
 * at the top. The tests go from parsing a header or content alone, to DirectoryAssembler, which
 * joins the fragments of one listing, to DirectoryHandler, which keeps assemblers apart by base
 * type and SN. The handler returns a result with the fragment that completes a listing and drops
 * the assembler then. Content is parsed after joining, so a cut may fall anywhere, even inside a
 * name.
 */
#include "byte_helpers.h"
#include "core/protocol/directory_parser.h"
#include "toolkit/exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>

namespace qv {
namespace {

using test::Bytes;

// Values for one 44-byte session record. The times are in seconds on the wire; the parser gives
// them in milliseconds, so a start of 100 becomes 100000.
struct SessionSpec
{
    std::string name;
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    std::uint32_t size = 0;
    std::uint8_t progress = 0;
    std::uint8_t deleteStatus = 0;
    std::uint8_t uploadStatus = 0;
};

// Builds one folder: a fixed part of 92 bytes followed by 44 bytes for each session, so a folder
// with two sessions takes 180 bytes. The error cases below quote these offsets, so a change of
// layout here must be carried into their messages.
Bytes folderEntry(const Bytes& parentDir, const std::string& patient, const std::vector<SessionSpec>& sessions)
{
    Bytes b(92, 0);
    test::putText(b, 0, parentDir);
    test::putText(b, 32, test::ascii(patient));
    test::putU16(b, 64, 1);
    test::putText(b, 66, test::ascii("198001"));
    test::putText(b, 74, test::ascii("CASE-7"));
    // The count is taken from the list, so it agrees with the records that follow. Tests get
    // malformed content by cutting bytes or by passing a wrong folder count.
    test::putU16(b, 90, static_cast<std::uint16_t>(sessions.size()));
    for (const auto& s : sessions) {
        // Bytes 39 to 43 stay zero; they are the five reserved bytes that the parser still
        // requires to be present.
        Bytes e(44, 0);
        test::putText(e, 0, test::ascii(s.name));
        test::putU32(e, 24, s.start);
        test::putU32(e, 28, s.end);
        test::putU32(e, 32, s.size);
        e[36] = s.progress;
        e[37] = s.deleteStatus;
        e[38] = s.uploadStatus;
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// Builds the 42-byte fragment header: SN at 0, seq at 32, total at 36 and folder count at 40.
// Nothing is checked, so tests can also build headers that must be refused, such as seq equal to
// total.
Bytes header(std::string_view sn, std::uint32_t seq, std::uint32_t total, std::uint16_t parentCount)
{
    Bytes b(42, 0);
    test::putText(b, 0, test::ascii(sn));
    test::putU32(b, 32, seq);
    test::putU32(b, 36, total);
    test::putU16(b, 40, parentCount);
    return b;
}

// Keeps the payload alive next to the packet that views it.
struct Packet
{
    Bytes payload;
    PacketModel model;
};

// The payload is moved into the packet before the view is taken, so the view points at the
// packet's own bytes. Moving the packet keeps that buffer, but a copy's view would still point
// into the original.
Packet packet(std::uint16_t type, Bytes payload)
{
    Packet p{std::move(payload), {}};
    p.model.type = type;
    // Clears the top bit, so 0x8082 and 0x0082 both give base type 130.
    p.model.baseType = static_cast<std::uint16_t>(type & 0x7FFF);
    p.model.payload = p.payload;
    return p;
}

// Returns a marker text when nothing was thrown, so a missing error shows up as a failed
// comparison with the expected message. Exceptions of other types pass through to the test
// framework.
QString formatErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const FormatException& e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Three folders with two, no and one session: 180 + 92 + 136 = 408 bytes. They cover a name
// outside ASCII, a trailing blank and a folder without children.
Bytes sampleContent()
{
    const Bytes zhangSan = test::utf8(QStringLiteral("张三"));
    return test::concat(
        {folderEntry(zhangSan, "Zhang", {{"S1", 100, 200, 4096, 50, 0, 1}, {"S2", 300, 400, 10, 0, 1, 4}}),
         folderEntry(test::ascii("P2 "), "Li", {}),
         folderEntry(test::ascii("P3"), "Wang", {{"S3", 1, 2, 3, 100, 0, 2}})});
}

TEST(DirectoryParser, BuildsTheRequestPayload)
{
    // The flag goes into the first of two bytes; the second is 0 either way.
    EXPECT_EQ(test::hex(buildDirectoryPayload(true)), "01 00");
    EXPECT_EQ(test::hex(buildDirectoryPayload(false)), "00 00");
}

TEST(DirectoryParser, ParsesASingleFrameListing)
{
    DirectoryHandler handler;
    const Bytes content = sampleContent();
    // With total 0 the packet is a whole listing by itself, so seq 5 is not out of range and the
    // result comes from this one call.
    const auto p = packet(0x8082, test::concat({header("DEV1", 5, 0, 3), content}));
    const auto result = handler.handle(p.model);
    ASSERT_TRUE(result);
    EXPECT_EQ(handler.assemblerCount(), 0u);
    EXPECT_EQ(result->sn, QStringLiteral("DEV1"));
    EXPECT_FALSE(result->isExpanded || result->isChecked || result->includeDeleted);
    ASSERT_EQ(result->groups.size(), 3u);
    const DirGroup& first = result->groups[0];
    EXPECT_EQ(first.parentDir, QStringLiteral("张三"));
    EXPECT_EQ(first.patient, QStringLiteral("Zhang"));
    EXPECT_EQ(first.gender, 1);
    EXPECT_EQ(first.birth, QStringLiteral("198001"));
    EXPECT_EQ(first.caseNo, QStringLiteral("CASE-7"));
    ASSERT_EQ(first.children.size(), 2u);
    const SessionMeta& s1 = first.children[0];
    EXPECT_EQ(s1.name, QStringLiteral("S1"));
    EXPECT_EQ(s1.startMs, 100000);
    EXPECT_EQ(s1.endMs, 200000);
    EXPECT_EQ(s1.fileSize, 4096);
    EXPECT_EQ(s1.progress, 50);
    EXPECT_EQ(s1.deleteStatus, 0);
    EXPECT_EQ(s1.uploadStatus, 1);
    // S1 has delete status 0 and upload status 1 and counts; S2 has 1 and 4 and does not.
    EXPECT_TRUE(s1.countsForUploadProgress());
    EXPECT_FALSE(first.children[1].countsForUploadProgress());
    EXPECT_EQ(result->groups[1].parentDir, QStringLiteral("P2 ")); // no trimming
    EXPECT_TRUE(result->groups[1].children.empty());

    // A header alone with folder count 0 is a valid empty listing: the result is present but has
    // no groups, unlike the absent result of an unfinished one. The temporary packet lives until
    // the call ends, so its view holds.
    const auto empty = handler.handle(packet(130, header("DEV1", 0, 0, 0)).model);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->groups.empty());

    // 0xFF cannot occur in UTF-8, so it becomes one replacement character while the letters around
    // it survive.
    Bytes malformed = folderEntry(test::bytesOf({'A', 0xFF, 'B'}), "x", {});
    EXPECT_EQ(parseDirectoryContent130(malformed, 1)[0].parentDir, QStringLiteral("A\uFFFDB"));
}

TEST(DirectoryParser, ReportsMalformedHeadersAndContent)
{
    const Bytes oneFolder = folderEntry(test::ascii("P"), "x", {});
    // One folder with one session takes 136 bytes; dropping the last leaves 135. The reserved
    // field starts at 92 + 39 = 131 and needs five bytes, of which four remain, as the expected
    // message says.
    Bytes cutSession = folderEntry(test::ascii("P"), "x", {{"S", 1, 2, 3}});
    cutSession.resize(cutSession.size() - 1);

    struct Case
    {
        const char* name;
        std::function<void()> action;
        QString message;
    };

    // The offset in a message is where the failing read began, and folders and sessions are
    // counted from 1. With one 92-byte folder and a count of 2, the second folder's first name is
    // therefore read at offset 92 with 0 bytes left.
    const std::vector<Case> cases = {
        {"header of 41 bytes",
         [] { (void)parseDirectoryFragmentHeader(Bytes(41, 0)); },
         QStringLiteral("Type 130目录分片头长度不足：需要至少42字节，实际41字节")},
        {"seq equal to total",
         [] { (void)parseDirectoryFragmentHeader(header("D", 2, 2, 0)); },
         QStringLiteral("Type 130目录分片序号非法：seq=2，total=2")},
        {"total beyond a listing",
         [] { (void)parseDirectoryFragmentHeader(header("D", 0, 0xFFFFFFFFu, 0)); },
         QStringLiteral("Type 130目录分片总数超限：total=4294967295，上限=65535")},
        {"an extra byte",
         [&] {
             (void)parseDirectoryContent130(test::concat({oneFolder, Bytes(1, 0)}), 1);
         },
         QStringLiteral("Type 130目录内容解析后仍有多余字节：offset=92，总长度=93，多余=1字节，parent_count=1")},
        {"a folder too few",
         [&] { (void)parseDirectoryContent130(oneFolder, 2); },
         QStringLiteral(
             "Type 130目录内容长度不足：读取第2个parentDir名称时 offset=92，需要32字节，实际剩余=0字节，总长度=92")},
        {"session count cut",
         [&] { (void)parseDirectoryContent130(std::span(oneFolder).first(91), 1); },
         QStringLiteral(
             "Type 130目录内容长度不足：读取第1个Session数量时 offset=90，需要2字节，实际剩余=1字节，总长度=91")},
        {"reserved bytes cut",
         [&] { (void)parseDirectoryContent130(cutSession, 1); },
         QStringLiteral("Type 130目录内容长度不足：读取第1个parent的第1个保留字段时 "
                        "offset=131，需要5字节，实际剩余=4字节，总长度=135")},
        {"incomplete assembler",
         [] {
             DirectoryAssembler a;
             // Only seq 2 of 4 arrives, so the message lists 0, 1 and 3 as missing.
             a.addFragment(parseDirectoryFragmentHeader(header("D", 2, 4, 0)));
             (void)a.buildContent();
         },
         QStringLiteral("Type 130目录分片尚未收齐：missing=0,1,3")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares the whole text, so a change of wording or of a reported number in the parser
        // must be made here too.
        EXPECT_EQ(formatErrorOf(c.action), c.message);
    }
    EXPECT_EQ(parseDirectoryFragmentHeader(header("D", 5, 0, 0)).seq, 5u); // total 0: a single frame
}

TEST(DirectoryParser, FragmentsInAnyOrderGiveTheSameListing)
{
    const Bytes content = sampleContent();
    DirectoryHandler reference;
    const auto whole = reference.handle(packet(130, test::concat({header("DEV2", 0, 0, 3), content})).model);
    ASSERT_TRUE(whole);

    // Cut the content at arbitrary points, including empty fragments.
    const std::vector<std::size_t> cuts = {0, 50, 50, 200, 331, content.size()};
    // Six cut points give five fragments of 50, 0, 150, 131 and 77 bytes. The cuts at 50, 200 and
    // 331 fall inside text fields, so no fragment could be parsed as folders by itself.
    const auto total = static_cast<std::uint32_t>(cuts.size() - 1);
    std::vector<Packet> fragments;
    for (std::uint32_t seq = 0; seq < total; ++seq) {
        // Only fragment 0 carries the real folder count; it must win.
        const std::uint16_t parentCount = seq == 0 ? 3 : 9;
        const auto piece = std::span(content).subspan(cuts[seq], cuts[seq + 1] - cuts[seq]);
        fragments.push_back(packet(130, test::concat({header("DEV2", seq, total, parentCount), piece})));
    }
    std::vector<std::size_t> order(fragments.size());
    std::iota(order.begin(), order.end(), 0);
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(3);
    for (int round = 0; round < 30; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        SCOPED_TRACE(round);
        DirectoryHandler handler;
        std::optional<DirectoryResult> result;
        for (std::size_t i = 0; i < order.size(); ++i) {
            result = handler.handle(fragments[order[i]].model);
            // A result may come with the last fragment to arrive, whatever its seq, and not
            // before.
            EXPECT_EQ(result.has_value(), i + 1 == order.size());
        }
        ASSERT_TRUE(result);
        // Equality with the unfragmented listing also proves the folder count: had a 9 from a
        // later fragment been used, parsing would run out of content after the third folder.
        EXPECT_EQ(*result, *whole);
        EXPECT_EQ(handler.assemblerCount(), 0u);
    }
}

TEST(DirectoryAssembler, RestartsForANewListing)
{
    // Gives fragments of listing "D" with one-letter contents, so the joined text shows which copy
    // of each fragment was kept.
    const auto frag = [](std::uint32_t seq, std::uint32_t total, const Bytes& content, std::uint16_t parentCount = 0) {
        return packet(130, test::concat({header("D", seq, total, parentCount), content}));
    };
    const Bytes a = test::ascii("a");
    const Bytes b = test::ascii("b");

    // Another total drops what was received.
    DirectoryAssembler assembler;
    auto p0 = frag(0, 3, a);
    auto p1 = frag(1, 3, a);
    assembler.addFragment(parseDirectoryFragmentHeader(p0.payload));
    assembler.addFragment(parseDirectoryFragmentHeader(p1.payload));
    auto q0 = frag(0, 2, b);
    assembler.addFragment(parseDirectoryFragmentHeader(q0.payload));
    EXPECT_EQ(assembler.total(), std::optional<std::uint32_t>(2));
    EXPECT_EQ(assembler.fragmentCount(), 1u);
    // Both fragments of the three-part listing are gone: just the new fragment 0 counts, and seq 1
    // is missing again although a seq 1 had arrived before.
    EXPECT_EQ(assembler.missingSeqs(), (std::vector<std::uint32_t>{1}));

    // A different fragment 0 of the same total starts over; an identical one is only a repeat.
    auto q1 = frag(1, 2, b);
    assembler.reset();
    // Fragment 1 comes first here, so the arrival of a first fragment 0 must not be taken for a
    // restart.
    assembler.addFragment(parseDirectoryFragmentHeader(q1.payload));
    assembler.addFragment(parseDirectoryFragmentHeader(q0.payload));
    assembler.addFragment(parseDirectoryFragmentHeader(q0.payload));
    EXPECT_TRUE(assembler.isComplete());
    EXPECT_EQ(assembler.buildContent(), test::ascii("bb"));
    auto r0 = frag(0, 2, a);
    // The new fragment 0 holds "a" where "b" was stored, so the old fragment 1 is dropped as well;
    // keeping it would mix two listings into "ab".
    assembler.addFragment(parseDirectoryFragmentHeader(r0.payload));
    EXPECT_FALSE(assembler.isComplete());
    EXPECT_EQ(assembler.missingSeqs(), (std::vector<std::uint32_t>{1}));

    // A repeated later fragment replaces its copy.
    auto r1 = frag(1, 2, a);
    assembler.addFragment(parseDirectoryFragmentHeader(q1.payload));
    assembler.addFragment(parseDirectoryFragmentHeader(r1.payload));
    EXPECT_EQ(assembler.buildContent(), test::ascii("aa"));

    // parentCount: the first fragment's until fragment 0 brings its own.
    assembler.reset();
    // After a reset no total is known, so there is nothing to call missing.
    EXPECT_TRUE(assembler.missingSeqs().empty());
    auto s1 = frag(1, 2, a, 4);
    auto s0 = frag(0, 2, a, 7);
    assembler.addFragment(parseDirectoryFragmentHeader(s1.payload));
    EXPECT_EQ(assembler.parentCount(), std::optional<std::uint16_t>(4));
    assembler.addFragment(parseDirectoryFragmentHeader(s0.payload));
    EXPECT_EQ(assembler.parentCount(), std::optional<std::uint16_t>(7));
}

TEST(DirectoryHandler, KeepsProgressReportsApartFromListings)
{
    DirectoryHandler handler;
    const Bytes folder = folderEntry(test::ascii("P"), "x", {{"S", 1, 2, 3}});
    // Cuts the 136-byte folder at 68, inside its fixed part, so neither half can be parsed alone.
    const auto half = folder.size() / 2;
    // The listing starts with type 0x8082 and ends with 130. Both have the same base type and must
    // meet in one assembler, while type 6 with the same SN needs its own.
    const auto listing0 = packet(0x8082, test::concat({header("DEV", 0, 2, 1), std::span(folder).first(half)}));
    const auto progress0 = packet(6, test::concat({header("DEV", 0, 2, 1), std::span(folder).first(half)}));
    const auto progress1 = packet(6, test::concat({header("DEV", 1, 2, 1), std::span(folder).subspan(half)}));
    const auto listing1 = packet(130, test::concat({header("DEV", 1, 2, 1), std::span(folder).subspan(half)}));

    EXPECT_FALSE(handler.handle(listing0.model));
    EXPECT_FALSE(handler.handle(progress0.model));
    EXPECT_EQ(handler.assemblerCount(), 2u);
    EXPECT_TRUE(handler.handle(progress1.model));
    ASSERT_NE(handler.assembler(130, QStringLiteral("DEV")), nullptr);
    // Completing the progress report must leave the half-received listing as it was.
    EXPECT_EQ(handler.assembler(130, QStringLiteral("DEV"))->fragmentCount(), 1u);
    const auto listing = handler.handle(listing1.model);
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->groups.at(0).children.at(0).name, QStringLiteral("S"));
    EXPECT_EQ(handler.assemblerCount(), 0u);

    // A listing whose joined content fails is dropped with the failure; a bad header leaves the
    // assembler as it was.
    const auto bad0 = packet(130, test::concat({header("DEV", 0, 2, 2), std::span(folder).first(half)}));
    // The header promises two folders but the joined bytes hold one, so the failure appears only
    // once both fragments are in and the content is parsed.
    const auto bad1 = packet(130, test::concat({header("DEV", 1, 2, 2), std::span(folder).subspan(half)}));
    EXPECT_FALSE(handler.handle(bad0.model));
    EXPECT_THROW((void)handler.handle(packet(130, Bytes(41, 0)).model), FormatException);
    EXPECT_EQ(handler.assembler(130, QStringLiteral("DEV"))->fragmentCount(), 1u);
    EXPECT_THROW((void)handler.handle(bad1.model), FormatException);
    // The assembler must go even though the call threw; otherwise a complete but unreadable
    // listing would stay stored under this SN.
    EXPECT_EQ(handler.assemblerCount(), 0u);
}

// Any device may start a listing under any SN: a burst of first fragments keeps only the listings
// started last, and those still complete.
TEST(DirectoryHandler, KeepsABoundedNumberOfListingsInProgress)
{
    DirectoryHandler handler;
    const Bytes folder = folderEntry(test::ascii("P"), "x", {{"S", 1, 2, 3}});
    const auto half = folder.size() / 2;
    const auto first = [&](const std::string& sn) {
        return packet(130, test::concat({header(sn, 0, 2, 1), std::span(folder).first(half)}));
    };
    const auto second = [&](const std::string& sn) {
        return packet(130, test::concat({header(sn, 1, 2, 1), std::span(folder).subspan(half)}));
    };
    // Each SN sends fragment 0 of 2, so no listing completes and each call would add an assembler
    // if there were no limit.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(handler.handle(first("FLOOD-" + std::to_string(i)).model));
    }
    EXPECT_EQ(handler.assemblerCount(), DirectoryHandler::kListingsInProgressMax);
    EXPECT_EQ(handler.assembler(130, QStringLiteral("FLOOD-0")), nullptr);
    EXPECT_TRUE(handler.handle(second("FLOOD-999").model));

    // A device listing again after its first listing ended is not taken for the oldest.
    DirectoryHandler again;
    EXPECT_FALSE(again.handle(first("AGAIN").model));
    EXPECT_TRUE(again.handle(second("AGAIN").model));
    // Starts one listing fewer than the limit, leaving room for exactly one more, which AGAIN
    // takes next.
    for (std::size_t i = 0; i + 1 < DirectoryHandler::kListingsInProgressMax; ++i) {
        EXPECT_FALSE(again.handle(first("OTHER-" + std::to_string(i)).model));
    }
    EXPECT_FALSE(again.handle(first("AGAIN").model));
    // The handler is full at this point, so NEWCOMER pushes out the oldest listing. That must be
    // OTHER-0: if the order still held AGAIN's first, finished start, the running AGAIN would be
    // dropped and could not complete below.
    EXPECT_FALSE(again.handle(first("NEWCOMER").model));
    EXPECT_TRUE(again.handle(second("AGAIN").model));
    EXPECT_EQ(again.assembler(130, QStringLiteral("OTHER-0")), nullptr);
    EXPECT_LE(handler.assemblerCount(), DirectoryHandler::kListingsInProgressMax);
}

} // namespace
} // namespace qv
