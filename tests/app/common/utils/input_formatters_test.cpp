#include "common/utils/input_formatters.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

namespace qv {

void PrintTo(const TextEditingValue& value, std::ostream* out)
{
    *out << '"' << value.text.toStdString() << "\" selection " << value.selectionBase << ".." << value.selectionExtent
         << " composing " << value.composingStart << ".." << value.composingEnd;
}

} // namespace qv

namespace {

using qv::TextEditingValue;

TextEditingValue caret(const QString& text, int position)
{
    return TextEditingValue{text, position, position, -1, -1};
}

TextEditingValue composing(const QString& text, int start, int end)
{
    return TextEditingValue{text, end, end, start, end};
}

struct FormatterCase
{
    const char* name;
    std::shared_ptr<const qv::TextInputFormatter> formatter;
    TextEditingValue input;
    TextEditingValue expected;
};

void formatterRunCases(const std::vector<FormatterCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.formatter->formatEditUpdate(TextEditingValue{}, c.input), c.expected);
    }
}

TEST(InputFormatters, FilterCommittedTextAndKeepTheCaretOnTheSameCharacters)
{
    const auto account = std::make_shared<const qv::AccountInputFormatter>();
    const auto patient = std::make_shared<const qv::PatientNumberInputFormatter>();
    const auto upperPatient = std::make_shared<const qv::PatientNumberInputFormatter>(true);
    const auto room = std::make_shared<const qv::RoomNumberInputFormatter>();

    formatterRunCases({
        {"account keeps letters, digits and dash", account, caret("nurse-01", 8), caret("nurse-01", 8)},
        {"pasted blanks and underscores go", account, caret("a b_c-1 ", 8), caret("abc-1", 5)},
        {"caret after a dropped character moves back", account, caret("ab_cd", 3), caret("abcd", 2)},
        {"selection keeps its characters",
         account,
         TextEditingValue{"_ab_cd", 1, 5, -1, -1},
         TextEditingValue{"abcd", 0, 3, -1, -1}},
        {"committed Chinese is removed", account, caret("ab王", 3), caret("ab", 2)},
        {"astral character goes whole", account, caret("a😀b", 4), caret("ab", 2)},
        {"patient number keeps case by default", patient, caret("ab-1", 4), caret("ab-1", 4)},
        {"patient number upper-cased", upperPatient, caret("ab-1", 4), caret("AB-1", 4)},
        {"upper-casing after filtering", upperPatient, caret("a b", 3), caret("AB", 2)},
        {"room drops the dash", room, caret("A-101", 5), caret("A101", 4)},
        {"room keeps eight with the caret at the end", room, caret("ABCDE12345", 3), caret("ABCDE123", 8)},
        {"room of exactly eight untouched", room, caret("ABCD1234", 2), caret("ABCD1234", 2)},
    });
}

TEST(InputFormatters, LetCompositionsPassUntilCommitted)
{
    const auto account = std::make_shared<const qv::AccountInputFormatter>();
    const auto upperPatient = std::make_shared<const qv::PatientNumberInputFormatter>(true);
    const auto room = std::make_shared<const qv::RoomNumberInputFormatter>();

    formatterRunCases({
        {"account composition", account, composing("ab中", 2, 3), composing("ab中", 2, 3)},
        {"patient composition not upper-cased", upperPatient, composing("ab zh", 2, 5), composing("ab zh", 2, 5)},
        {"room composition not cut", room, composing("ABCDEFGH zhong", 8, 14), composing("ABCDEFGH zhong", 8, 14)},
        // An empty composing range is no composition: the filter runs.
        {"collapsed composing range", account, TextEditingValue{"a b", 3, 3, 3, 3}, TextEditingValue{"ab", 2, 2, 2, 2}},
    });
}

TEST(InputFormatters, BirthdayIsRebuiltFromItsDigits)
{
    const auto birthday = std::make_shared<const qv::YearMonthDayInputFormatter>();
    const auto atEnd = TextEditingValue::collapsedAtEnd;

    // Typing 1990 03 05 one digit at a time, as the field would feed it back.
    const std::vector<QString> shown = {"1", "19", "199", "1990", "1990-0", "1990-03", "1990-03-0", "1990-03-05"};
    QString previous;
    const QString typed = "19900305";
    for (int i = 0; i < typed.size(); ++i) {
        SCOPED_TRACE(i);
        const auto next =
            birthday->formatEditUpdate(atEnd(previous), caret(previous + typed.at(i), previous.size() + 1));
        EXPECT_EQ(next, atEnd(shown[static_cast<std::size_t>(i)]));
        previous = next.text;
    }

    formatterRunCases({
        {"deleting a dash puts it back", birthday, caret("199003-05", 4), atEnd("1990-03-05")},
        {"slashes become dashes", birthday, caret("1990/03/05", 10), atEnd("1990-03-05")},
        {"a ninth digit is dropped", birthday, caret("1990-03-059", 11), atEnd("1990-03-05")},
        {"full-width digits are not digits", birthday, caret("１９90", 4), atEnd("90")},
        {"composition is not spared", birthday, composing("1990 er", 5, 7), atEnd("1990")},
    });
}

TEST(InputFormatters, ListsRunInOrderOnTheSameOldValue)
{
    auto formatters = qv::patientNumberInputFormatters(true);
    ASSERT_EQ(formatters.size(), 1u);
    formatters.push_back(qv::roomNumberInputFormatters().front());
    EXPECT_EQ(qv::applyInputFormatters(formatters, caret("", 0), caret("ab-cd_efghij", 12)), caret("ABCDEFGH", 8));

    const qv::TextInputFormatterList digitsThenDate = {
        std::make_shared<const qv::FilteringTextInputFormatter>(qv::FilteringTextInputFormatter::digitsOnly()),
        std::make_shared<const qv::YearMonthDayInputFormatter>()};
    EXPECT_EQ(qv::applyInputFormatters(digitsThenDate, caret("", 0), caret("20240229", 8)),
              TextEditingValue::collapsedAtEnd("2024-02-29"));
}

} // namespace
