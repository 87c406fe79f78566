/*
 * Builds simulated storage cards and attaches them to devices by copying the device's state,
 * replacing its card and setting the state back, which keeps the other fields. One function makes
 * a fixed card in the middle of an upload; the other derives folders, sessions and fill level from
 * the device's index, so the same index gives the same patients.
 */
#include "ward_uploads.h"

#include "device_simulator.h"
#include "simulated_storage_card.h"

#include <QDateTime>

#include <cstdio>
#include <memory>

void startWardUpload(qv::test::DeviceSimulator& device)
{
    using Card = qv::test::SimulatedStorageCard;
    auto card = std::make_shared<Card>(std::vector<Card::Folder>{
        {QStringLiteral("P20261201"),
         QStringLiteral("张三"),
         QStringLiteral("ZY0001"),
         {{QStringLiteral("20261216_2200"), 48'000'000, 0, 1, true},
          {QStringLiteral("20261217_0600"), 32'000'000, 0, 1, true},
          {QStringLiteral("20261217_0800"), 12'000'000, 0, 1, true}}},
        {QStringLiteral("P20261202"),
         QStringLiteral("李四"),
         QStringLiteral("ZY0002"),
         {{QStringLiteral("20261215_2300"), 64'000'000, 0, 1, true}}},
    });
    card->setStep(1); // a real upload takes minutes
    // The name must match a session listed above, here the second one of the first patient.
    card->setFailingSessions({QStringLiteral("20261217_0600")}, 20);
    qv::test::SimulatedDeviceState state = device.state();
    state.storageCard = card;
    device.setState(state);
    // The counts and the failing session are written out in this text and must follow changes to
    // the folder list.
    std::printf("upload: %s uploads 4 sessions of 2 patients, reporting progress every second; "
                "session 20261217_0600 fails at 20 %%\n",
                qPrintable(device.sn()));
}

void giveWardStorageCard(qv::test::DeviceSimulator& device, std::size_t index)
{
    using Card = qv::test::SimulatedStorageCard;
    static const char* const names[] = {"周敏", "吴刚", "郑丽", "孙强", "钱芳", "冯杰"};
    const auto now = static_cast<std::uint32_t>(QDateTime::currentSecsSinceEpoch());
    std::vector<Card::Folder> folders;
    // Two folders for an even index, three for an odd one.
    for (std::size_t f = 0; f < 2 + index % 2; ++f) {
        Card::Folder folder;
        // Index 3 starts at 6, which wraps round to the names 0, 1 and 2.
        const std::size_t who = (index * 2 + f) % std::size(names);
        folder.parentDir = QStringLiteral("P%1%2").arg(index + 1).arg(f + 1, 2, 10, QLatin1Char('0'));
        folder.patient = QString::fromUtf8(names[who]);
        // Ten numbers per card keep case numbers distinct between cards: index 2 with f 1 gives
        // 22, so ZY300022.
        folder.caseNo = QStringLiteral("ZY30%1").arg(index * 10 + f + 1, 4, 10, QLatin1Char('0'));
        folder.gender = static_cast<int>(1 + who % 2);
        for (std::size_t i = 0; i < 3 + f * 2; ++i) {
            Card::Session session;
            // Starts lie 7 hours apart: 7, 14 and 21 hours ago in the first folder, 42 to 70 in
            // the second, 77 to 119 in the third. The longest session lasts 4 hours, so none
            // overlap or end in the future.
            const std::uint32_t start = now - static_cast<std::uint32_t>((f * 5 + i + 1) * 7 * 3600);
            session.startSeconds = start;
            session.endSeconds = start + 3 * 3600 + static_cast<std::uint32_t>(i * 600);
            session.name = QDateTime::fromSecsSinceEpoch(start).toString(QStringLiteral("yyyyMMdd_HHmm"));
            // From 12 MiB up to 60 MiB (i 6, f 2), well within 32 bits.
            session.fileSize = static_cast<std::uint32_t>((12 + i * 7 + f * 3) * 1'048'576);
            folder.sessions.push_back(session);
        }
        folders.push_back(std::move(folder));
    }
    auto card = std::make_shared<Card>(std::move(folders));
    // Used shares across the colour bands: 35 %, 65 %, 85 %, 93 %.
    static const std::uint32_t remaining[] = {20800, 11200, 4800, 2240};
    card->setCapacity(32000, remaining[index % std::size(remaining)]);
    // Only the fifth card is missing; it still gets its folders and capacity.
    const bool missing = index == 4;
    card->setMissing(missing);
    qv::test::SimulatedDeviceState state = device.state();
    state.storageCard = card;
    device.setState(state);
    std::printf("storage card: %s %s\n",
                qPrintable(device.sn()),
                missing ? "reports its card missing" : "lists its recorded sessions on request (130)");
}
