#pragma once

#include "common/entities/org/org_records.h"

#include <QString>

#include <QCoroTask>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

namespace qv {

// Wards. The lists give an empty list for a failed request, a "code" that is not the number 0 or a
// "data" that is no array; the save and delete give the reply, and a failed request reaches the
// caller.
class WardAPI
{
public:
    WardAPI() = delete;

    static QCoro::Task<std::vector<WardModel>> list(QString name);
    static QCoro::Task<std::vector<WardModel>> listAll(QString name);
    static QCoro::Task<nlohmann::ordered_json> save(std::int64_t id, QString name);
    static QCoro::Task<nlohmann::ordered_json> delete_(std::vector<std::int64_t> ids);
};

} // namespace qv
