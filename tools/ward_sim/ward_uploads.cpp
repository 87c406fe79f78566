#include "ward_uploads.h"

#include "device_simulator.h"
#include "simulated_storage_card.h"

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
    card->setFailingSessions({QStringLiteral("20261217_0600")}, 20);
    qv::test::SimulatedDeviceState state = device.state();
    state.storageCard = card;
    device.setState(state);
    std::printf("upload: %s uploads 4 sessions of 2 patients, reporting progress every second; "
                "session 20261217_0600 fails at 20 %%\n",
                qPrintable(device.sn()));
}
