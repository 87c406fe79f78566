#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv {

// Where the station finds the SM4 master key: it is a secret, so it is neither a build setting nor
// in the source. The environment variable QV_SM4_MASTER_KEY wins; otherwise the file
// "sm4_master_key" in the configuration folder, which must be accessible to its owner only.
// Either holds the 16 bytes as base64url without padding (22 characters); surrounding white space
// is ignored. The key never appears in an error text.
class Sm4MasterKeySource
{
public:
    static constexpr char environmentVariable[] = "QV_SM4_MASTER_KEY";
    static constexpr char fileName[] = "sm4_master_key";

    // The station's source: the environment and the application's configuration folder.
    Sm4MasterKeySource();

    // A source over another folder and variable name (tests, the local ward's tools).
    Sm4MasterKeySource(QString configDir, QByteArray environmentVariableName);

    // The 16 key bytes. Missing or malformed: StateError "SM4 master key must contain exactly
    // 16 bytes"; a key file that group or others may access: StateError naming the file.
    [[nodiscard]] QByteArray load() const;

    [[nodiscard]] QString filePath() const;

    // The setting's text form of a key.
    [[nodiscard]] static QString encode(const QByteArray& key);

    // Tests inject the key of the station's source; nullopt restores the environment and file.
    static void setKeyForTesting(std::optional<QByteArray> key);

private:
    QString m_configDir;
    QByteArray m_environmentVariable;
    bool m_isStationSource = false;
};

} // namespace qv
