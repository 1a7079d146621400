// Reading the service's verdict on a submission, from answers of every shape.
#include <gtest/gtest.h>

#include "service/client/submit_answer.h"
#include "service/client/Vemira_Test.h"
#include "support/answering_service.h"

namespace vemira {
namespace {

// Runs one submission end to end against a loopback service that gives the scripted answer. The
// service is a local, so its address and authority settings stay in force through the call and are
// put back on return. The caller passes in an empty error and checks it afterwards.
TOutPutWebServie SubmitVisitAgainst(const std::string& answer, Text& error) {
    test::AnsweringService service(answer);
    TPrescriptionAsVisitIN request;
    request.prescType.prescTypeId = 1;
    return PrescriptionAsVisit(error, request, false);
}

// Wraps a result in the two nested "data" objects. The second argument lands in the outer "data",
// after the inner one has closed, so it must bring its own leading comma: ,"deep":[] gives
// {"data":{"data":{"result":R},"deep":[]}}.
std::string Answer(const std::string& result, const std::string& around = "") {
    return R"({"data":{"data":{"result":)" + result + R"(})" + around + R"(}})";
}

TEST(SubmitAnswer, ValuesBecomeText) {
    struct Case {
        const char* name;
        std::string answer;
        TOutPutWebServie expected;
    };
    // The number cases pin one rule: a value that is whole loses its exponent or fraction (2e3
    // becomes 2000, 1.0 becomes 1, 1.5e1 becomes 15, -0 becomes 0), while 1.50 and 25E-1, which is
    // 2.5, keep their spelling. Integers just past the signed 64-bit range, such as
    // -9223372036854775809, must keep every digit, which a detour through double would lose.
    const Case cases[] = {
        {"strings", Answer(R"({"error_Msg":"\u062B\u0628\u062A \"ok\"","error_Code":"0","complemantary_Msg":"",)"
                           R"("head_EPRSC_ID":"140500000001"})"),
         {"\xd8\xab\xd8\xa8\xd8\xaa \"ok\"", "0", "", "140500000001"}},
        {"number, null, Booleans", Answer(R"({"error_Msg":true,"error_Code":0,"complemantary_Msg":false,)"
                                          R"("head_EPRSC_ID":null})"),
         {"true", "0", "false", "null"}},
        {"whole numbers as plain digits, others as written",
         Answer(R"({"error_Msg":-12,"error_Code":1.50,"complemantary_Msg":2e3,)"
                R"("head_EPRSC_ID":123456789012345678901234567890})"),
         {"-12", "1.50", "2000", "123456789012345678901234567890"}},
        {"whole numbers in other forms",
         Answer(R"({"error_Msg":1.0,"error_Code":-0,"complemantary_Msg":25E-1,"head_EPRSC_ID":18446744073709551615})"),
         {"1", "0", "25E-1", "18446744073709551615"}},
        {"a 64-bit edge and an exponent on zero",
         Answer(R"({"error_Msg":-9223372036854775808,"error_Code":0e99,"complemantary_Msg":-9223372036854775809,)"
                R"("head_EPRSC_ID":1.5e1})"),
         {"-9223372036854775808", "0", "-9223372036854775809", "15"}},
        {"object and array give empty text",
         Answer(R"({"error_Msg":{"a":1},"error_Code":[1,2],"complemantary_Msg":{},"head_EPRSC_ID":[]})"),
         {"", "", "", ""}},
        {"further members at every level are ignored",
         R"({"status":200,"data":{"x":[1],"data":{"y":{},"result":{"z":1,"error_Msg":"m","error_Code":"9",)"
         R"("complemantary_Msg":"c","head_EPRSC_ID":"","more":null}},"status":"OK"},"timestamp":"t"})",
         {"m", "9", "c", ""}},
        {"the first of duplicate keys counts",
         Answer(R"({"error_Msg":"first","error_Msg":"second","error_Code":"1","complemantary_Msg":"",)"
                R"("head_EPRSC_ID":"5"})"),
         {"first", "1", "", "5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so that no message from an earlier case can reach this one.
        Text error;
        const TOutPutWebServie result = SubmitVisitAgainst(c.answer, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(result.error_Msg, c.expected.error_Msg);
        EXPECT_EQ(result.error_Code, c.expected.error_Code);
        EXPECT_EQ(result.complemantary_Msg, c.expected.complemantary_Msg);
        EXPECT_EQ(result.head_EPRSC_ID, c.expected.head_EPRSC_ID);
    }
}

TEST(SubmitAnswer, WrongShapesFailNamingTheFault) {
    struct Case {
        const char* name;
        std::string answer;
        const char* errorNames;  // a piece the error text must hold
    };
    // The expected pieces tell the levels apart: a missing inner object must be reported as no
    // "data" in "data", a missing outer one just as no "data". Keys are matched by exact case, so
    // "Data", "Result" and "Error_Code" count as missing.
    const Case cases[] = {
        {"root is an array", "[1]", "an array"},
        {"root is a string", R"("data")", "not an object"},
        {"no data", R"({"Data":{}})", "no \"data\""},
        {"data is a string", R"({"data":"x"})", "\"data\""},
        {"no inner data", R"({"data":{"result":{}}})", "no \"data\" in \"data\""},
        {"inner data is an array", R"({"data":{"data":[]}})", "an array"},
        {"no result", R"({"data":{"data":{"Result":{}}}})", "no \"result\""},
        {"result is null", R"({"data":{"data":{"result":null}}})", "null for \"result\""},
        {"head_EPRSC_ID missing", Answer(R"({"error_Msg":"","error_Code":"","complemantary_Msg":""})"),
         "head_EPRSC_ID"},
        {"error_Code in other case",
         Answer(R"({"error_Msg":"","Error_Code":"","complemantary_Msg":"","head_EPRSC_ID":""})"), "error_Code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Text error;
        const TOutPutWebServie result = SubmitVisitAgainst(c.answer, error);
        // Looks for the piece anywhere in the message, so the wording around it may change; the
        // full text is printed on a mismatch.
        EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
        EXPECT_EQ(result.error_Msg, "");
        EXPECT_EQ(result.head_EPRSC_ID, "");
    }
}

// Nesting a hundred thousand deep cannot crash the reader (parsing is iterative and the
// document frees no value one by one); over the wire, such an answer is refused by the
// layout's size bound before it is read.
TEST(SubmitAnswer, DeepNestingIsHarmless) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string answer =
        Answer(R"({"error_Msg":"m","error_Code":"0","complemantary_Msg":"","head_EPRSC_ID":"1"})", ",\"deep\":" + deep);

    // This first half hands the text straight to the reader, with no service between. The deep
    // array is an ignored member, yet the reader must get through all 200,000 brackets to succeed.
    TOutPutWebServie read;
    Text error;
    EXPECT_TRUE(ReadSubmitAnswer(answer, read, error)) << error;
    EXPECT_EQ(read.head_EPRSC_ID, "1");

    // Without this, text left by the direct read could satisfy the check on the submission's own
    // error.
    error.clear();
    const TOutPutWebServie result = SubmitVisitAgainst(answer, error);
    EXPECT_NE(error.find("the service's answer: "), std::string::npos) << error;
    EXPECT_EQ(result.head_EPRSC_ID, "");
}

}  // namespace
}  // namespace vemira
