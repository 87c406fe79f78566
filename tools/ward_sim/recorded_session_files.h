#pragma once

namespace qv::test {
class FakeBackend;
}

namespace ward_sim {

// The fake ward's recorded sessions as real files: the download lists name "ecgdata_<N>.bin",
// "poslist.bin", "hrlist.bin", "resplist.bin", "status.bin" and "manifest.json" with their real
// sizes and SHA-256, and GET "/files/" + object key serves their bytes. Each session holds four
// minutes of a synthetic recording, made once per session id.
void installRecordedSessionFiles(qv::test::FakeBackend& backend);

} // namespace ward_sim
