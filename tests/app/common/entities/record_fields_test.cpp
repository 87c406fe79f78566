/*
 * Checks that readFields walks the field table, not the JSON map, so the first wrong key in table
 * order decides the error.
 */
#include "common/entities/record_fields.h"
#include "entity_test_util.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

using test::failureOf;
using test::jsonOf;

// Its table lists the keys in another order than the members are declared.
struct TableOrderProbe
{
    std::int64_t id = 0;
    QString name;
    std::optional<QString> note;
};

// The order of this tuple is the order of checking: name comes before id, although id is declared
// first.
constexpr auto tableOrderProbeFields()
{
    using records::field, records::strict;
    return std::tuple{
        field<&TableOrderProbe::name>("name", strict),
        field<&TableOrderProbe::id>("id", strict),
        field<&TableOrderProbe::note>("note", strict),
    };
}

TEST(RecordFields, FailsOnTheFirstWrongKeyOfTheTableWhateverTheMapOrder)
{
    struct Case
    {
        const char* name;
        const char* json;
        const char* failingKey;
    };

    // In the last case name is absent, which is no error, so id is reported before note.
    const std::vector<Case> cases = {
        {"map in table order", R"({"name": 1, "id": "x"})", "'name'"},
        {"map in reverse order", R"({"note": 2, "id": "x", "name": 1})", "'name'"},
        {"only later keys wrong", R"({"note": 2, "id": "x"})", "'id'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string failure = failureOf([&] {
            TableOrderProbe probe;
            records::readFields(jsonOf(c.json), probe, tableOrderProbeFields());
        });
        // Looks for the quoted key alone, leaving the rest of the message free.
        EXPECT_NE(failure.find(c.failingKey), std::string::npos) << failure;
    }
}

} // namespace
} // namespace qv
