// Reading the six reference lists from the service's answers.
#include <gtest/gtest.h>

#include "service/client/reference_lists.h"
#include "service/client/Vemira_Test.h"
#include "support/answering_service.h"

namespace vemira {
namespace {

// `entries` is raw JSON text that goes between the brackets unchanged: entries joined by commas,
// or an empty string for `"list":[]`. Nothing checks it, so a test can put a bare 7 where an
// object belongs.
std::string ListAnswer(const std::string& entries) { return R"({"data":{"list":[)" + entries + "]}}"; }

// The status "1" and date "14000101" differ on purpose from the "0" and "14010101" that
// ServiceEntry gives the outer members of the same names. With equal values, a reader that mixed
// up the two levels would still pass.
const std::string kServiceType =
    R"({"srvType":"02","srvTypeDes":"t","status":"1","statusstDate":"14000101","custType":"c"})";

// All three arguments are pasted in as JSON text, so the caller picks the JSON type as well as the
// value: "17" becomes a number, "\"12a\"" a string and "null" a null. `srvId` has to stay the
// first member, because the "member missing" case below overwrites it by its position in the text.
std::string ServiceEntry(const std::string& srvId, const std::string& srvType = kServiceType,
                         const std::string& srvPrice = "1000") {
    return R"({"srvId":)" + srvId + R"(,"srvType":)" + srvType +
           R"(,"srvCode":"s","srvName":"n","srvBimSw":"b","srvSex":"x","srvPrice":)" + srvPrice +
           R"(,"srvPriceDate":"d","doseCode":"dc","parTarefGrp":"p","status":"0","statusstDate":"14010101",)"
           R"("bGType":"g","gSrvCode":"gs","agreementFlag":"a","isDeleted":"0","visible":"1",)"
           R"("dentalServiceType":"dt","wsSrvCode":"w","srvCodeComplete":"sc"})";
}

TEST(ReferenceLists, ServiceEntryFillsEveryField) {
    // GetsrvCode is given no address, yet its request line is read back from this object at the
    // end. The service therefore has to be built before the fetch and live until the last check.
    test::AnsweringService service(ListAnswer(ServiceEntry("17")));
    Text error;
    const TGetsrvCodeOut out = GetsrvCode(error, "02", false);
    ASSERT_EQ(error, "");
    // This must be an ASSERT: the test goes on to index element 0, which is undefined on an empty
    // vector.
    ASSERT_EQ(out.list.size(), 1u);
    std::vector<std::string> cells;
    ReferenceCells<TGetsrvCodeOut>(out.list[0], cells);
    // The cells are the flattened record: `srvId` is cell 0, the nested service type fills cells 1
    // to 5, and the remaining outer members follow from cell 6. Both levels have a `status`, at 3
    // and at 14, and the column names checked below tell them apart by prefixing the nested one
    // with `srvType_`.
    const std::vector<std::string> expected = {"17", "02", "t", "1", "14000101", "c", "s", "n", "b", "x",
                                               "1000", "d", "dc", "p", "0", "14010101", "g", "gs", "a", "0",
                                               "1", "dt", "w", "sc"};
    EXPECT_EQ(cells, expected);
    EXPECT_EQ(ReferenceColumns<TGetsrvCodeOut>().at(3), "srvType_status");
    EXPECT_EQ(ReferenceColumns<TGetsrvCodeOut>().at(14), "status");
    EXPECT_EQ(service.LastRequestLine(), "GET /api/ws-services/?serviceType=02 HTTP/1.1");
}

TEST(ReferenceLists, ServiceTypeGoesIntoTheQueryEncoded) {
    struct Case {
        Text srvType;
        const char* target;
    };
    // The value travels as it was given, spaces included, and is percent-encoded byte by byte: the
    // two UTF-8 bytes d8 aa become %D8%AA, and a space becomes %20 rather than a plus sign. Left
    // bare, `&` would start another parameter and `#` would end the query. An empty type still
    // sends the name and the equals sign.
    const Case cases[] = {
        {"13", "/api/ws-services/?serviceType=13"},
        {" 13 ", "/api/ws-services/?serviceType=%2013%20"},
        {"1&x=2#y", "/api/ws-services/?serviceType=1%26x%3D2%23y"},
        {"\xd8\xaa", "/api/ws-services/?serviceType=%D8%AA"},
        {"", "/api/ws-services/?serviceType="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // A new service for each case ties LastRequestLine to the fetch of that case.
        test::AnsweringService service(ListAnswer(""));
        Text error;
        EXPECT_TRUE(GetsrvCode(error, c.srvType, false).list.empty());
        EXPECT_EQ(error, "");
        EXPECT_EQ(service.LastRequestLine(), std::string("GET ") + c.target + " HTTP/1.1");
    }
}

TEST(ReferenceLists, EachListAsksItsOwnEndpoint) {
    struct Case {
        const char* path;
        // The fetch functions return different types, so each lambda reduces its answer to an
        // entry count. That lets one table and one loop cover them all.
        std::function<size_t(Text&)> fetch;
    };
    const Case cases[] = {
        {"/api/ws-prescription-type", [](Text& e) { return GetPrescriptionType(e, false).list.size(); }},
        {"/api/ws-service-type", [](Text& e) { return GetsrvType(e, false).list.size(); }},
        {"/api/ws-par-taref", [](Text& e) { return GetparGrpCode(e, false).list.size(); }},
        {"/api/ws-drug-amount", [](Text& e) { return GetdrugAmntId(e, false).list.size(); }},
        {"/api/ws-drug-instruction", [](Text& e) { return GetdrugInstId(e, false).list.size(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test::AnsweringService service(ListAnswer(""));
        Text error;
        EXPECT_EQ(c.fetch(error), 0u);
        EXPECT_EQ(error, "");
        EXPECT_EQ(service.LastRequestLine(), std::string("GET ") + c.path + " HTTP/1.1");
    }
}

TEST(ReferenceLists, EntriesKeepTheirOrderAndValuesBecomeText) {
    test::AnsweringService service(ListAnswer(
        R"({"prescTypeId":3,"prescTypeCode":12,"prescTypeDesc":"\u0648\u06CC\u0632\u06CC\u062A"},)"
        R"({"prescTypeId":"7","prescTypeCode":true,"prescTypeDesc":null},)"
        R"({"prescTypeId":-7,"prescTypeCode":{"a":1},"prescTypeDesc":[1,2],"extra":1})"));
    Text error;
    const TGetPrescriptionTypeOut out = GetPrescriptionType(error, false);
    ASSERT_EQ(error, "");
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(out.list[0].prescTypeId, 3);
    EXPECT_EQ(out.list[0].prescTypeCode, "12");
    EXPECT_EQ(out.list[0].prescTypeDesc, "\xd9\x88\xdb\x8c\xd8\xb2\xdb\x8c\xd8\xaa");
    EXPECT_EQ(out.list[1].prescTypeId, 7);
    EXPECT_EQ(out.list[1].prescTypeCode, "true");
    EXPECT_EQ(out.list[1].prescTypeDesc, "null");
    EXPECT_EQ(out.list[2].prescTypeId, -7);
    EXPECT_EQ(out.list[2].prescTypeCode, "");
    EXPECT_EQ(out.list[2].prescTypeDesc, "");
}

TEST(ReferenceLists, FirstOfDuplicateKeysCountsInAnyOrder) {
    // The repeated keys sit next to each other, apart from each other, and in an entry whose
    // members run in reverse. In the second entry the id is 2 and stays 2 when 9 turns up at the
    // end. A reader that assigned each match as it came would end with 9.
    test::AnsweringService service(ListAnswer(
        R"({"prescTypeId":1,"prescTypeCode":"a","prescTypeCode":"b","prescTypeDesc":"x"},)"
        R"({"prescTypeCode":"c","prescTypeId":2,"prescTypeCode":"d","prescTypeDesc":"y","prescTypeId":9},)"
        R"({"prescTypeDesc":"z","prescTypeDesc":"w","prescTypeCode":"e","prescTypeId":3})"));
    Text error;
    const TGetPrescriptionTypeOut out = GetPrescriptionType(error, false);
    ASSERT_EQ(error, "");
    ASSERT_EQ(out.list.size(), 3u);
    EXPECT_EQ(out.list[0].prescTypeCode, "a");
    EXPECT_EQ(out.list[1].prescTypeCode, "c");
    EXPECT_EQ(out.list[1].prescTypeId, 2);
    EXPECT_EQ(out.list[2].prescTypeDesc, "z");
    EXPECT_EQ(out.list[2].prescTypeId, 3);
}

TEST(ReferenceLists, WholeNumbersInAnyJsonForm) {
    // A JSON number counts as whole by its value, so 7.0 gives 7 and 1e3 gives 1000. A string may
    // hold digits after a leading space, but the string "1e3" is refused, as the table of shape
    // faults below shows.
    test::AnsweringService service(ListAnswer(
        R"({"prescTypeId":7.0,"prescTypeCode":"","prescTypeDesc":""},)"
        R"({"prescTypeId":1e3,"prescTypeCode":"","prescTypeDesc":""},)"
        R"({"prescTypeId":-2147483648,"prescTypeCode":"","prescTypeDesc":""},)"
        R"({"prescTypeId":" 12","prescTypeCode":"","prescTypeDesc":""})"));
    Text error;
    const TGetPrescriptionTypeOut out = GetPrescriptionType(error, false);
    ASSERT_EQ(error, "");
    ASSERT_EQ(out.list.size(), 4u);
    EXPECT_EQ(out.list[0].prescTypeId, 7);
    EXPECT_EQ(out.list[1].prescTypeId, 1000);
    // The lowest 32-bit value is written as a subtraction because the literal 2147483648 does not
    // fit a 32-bit int; negating it would give an expression of a wider type.
    EXPECT_EQ(out.list[2].prescTypeId, -2147483647 - 1);
    EXPECT_EQ(out.list[3].prescTypeId, 12);
}

TEST(ReferenceLists, ParaclinicStatusDateUsesItsOwnSpelling) {
    // This list spells the JSON name `statusStDate`, with a capital S, while the record's field is
    // `statusstDate` as in the service list. The value has to cross that difference, and the
    // column heading keeps the JSON spelling.
    test::AnsweringService service(ListAnswer(
        R"({"parGrpCode":"12","parGrpDesc":"d","parGrpRem":false,"status":1,"statusStDate":"14000101"})"));
    Text error;
    const TGetparGrpCodeOut out = GetparGrpCode(error, false);
    ASSERT_EQ(error, "");
    ASSERT_EQ(out.list.size(), 1u);
    EXPECT_EQ(out.list[0].statusstDate, "14000101");
    EXPECT_EQ(out.list[0].parGrpRem, "false");
    EXPECT_EQ(out.list[0].status, "1");
    EXPECT_EQ(ReferenceColumns<TGetparGrpCodeOut>().back(), "statusStDate");
}

TEST(ReferenceLists, DrugAmountIdStaysTextDrugInstructionIdIsWhole) {
    {
        // The id "007" must keep its zeros, which a conversion to a number would lose. Reading
        // through `at(0)` throws on an empty list, where plain indexing would be undefined.
        test::AnsweringService service(ListAnswer(
            R"({"drugAmntId":"007","drugAmntCode":"c","drugAmntSumry":"s","drugAmntLatin":"Q8H",)"
            R"("drugAmntConcept":"x","visibled":true})"));
        Text error;
        const TGetdrugAmntIdOut out = GetdrugAmntId(error, false);
        ASSERT_EQ(error, "");
        EXPECT_EQ(out.list.at(0).drugAmntId, "007");
        EXPECT_EQ(out.list.at(0).visibled, "true");
    }
    {
        // The block above has ended the first service's lifetime, so two answering services never
        // exist at once. The id here is a string holding the largest 32-bit value, and it must
        // arrive as the number.
        test::AnsweringService service(ListAnswer(
            R"({"drugInstId":"2147483647","drugInstCode":"c","drugInstSumry":"s","drugInstLatin":"PC",)"
            R"("drugInstConcept":"x","visibled":0})"));
        Text error;
        const TGetdrugInstIdOut out = GetdrugInstId(error, false);
        ASSERT_EQ(error, "");
        EXPECT_EQ(out.list.at(0).drugInstId, 2147483647);
        EXPECT_EQ(out.list.at(0).visibled, "0");
    }
}

// Every fault of shape ends the fetch with an empty list and an error naming the list,
// the entry and the member.
TEST(ReferenceLists, FaultsOfShapeNameTheListEntryAndMember) {
    struct Case {
        const char* name;
        std::string answer;
        // Each piece must occur somewhere in the error. The pieces pin the names and values a
        // reader needs but leave the rest of the wording free to change.
        std::vector<std::string> errorHolds;
    };
    // Put first in a list, this entry is entry 0, so a faulty one after it must be reported as
    // entry 1. That proves the index counts from zero and moves with the reading.
    const std::string good = ServiceEntry("1");
    // In "member missing", character 0 of the entry is the brace and characters 1 to 7 are
    // `"srvId"` with its quotes, so the replacement changes the name to `"SrvId"` and shows that
    // case matters. Among the numbers, 2147483648 is one above the 32-bit maximum, and 15e-1 is
    // 1.5 and so not whole; the error quotes it as it was written.
    const Case cases[] = {
        {"root not an object", "[]", {"service list", "an array"}},
        {"data missing", R"({"list":[]})", {"service list", "no \"data\""}},
        {"data not an object", R"({"data":[]})", {"\"data\"", "an array"}},
        {"list missing", R"({"data":{"List":[]}})", {"no \"list\""}},
        {"list not an array", R"({"data":{"list":{}}})", {"\"list\"", "an object"}},
        {"entry not an object", ListAnswer(good + ",7"), {"service list", "entry 1", "not an object"}},
        {"member missing", ListAnswer(good + "," + ServiceEntry("2").replace(1, 7, "\"SrvId\"")),
         {"entry 1", "\"srvId\" is missing"}},
        {"srvType not an object", ListAnswer(ServiceEntry("1", "\"02\"")), {"entry 0", "\"srvType\"", "not an object"}},
        {"nested member missing", ListAnswer(ServiceEntry("1", R"({"srvType":"02"})")),
         {"entry 0", "\"srvType\" > \"srvTypeDes\" is missing"}},
        {"nested name in other case",
         ListAnswer(ServiceEntry("1", R"({"srvType":"02","srvTypeDes":"","status":"","statusStDate":"","custType":""})")),
         {"\"srvType\" > \"statusstDate\" is missing"}},
        {"whole number beyond 32 bits", ListAnswer(ServiceEntry("2147483648")), {"entry 0", "\"srvId\"", "32-bit"}},
        {"whole number with a fraction", ListAnswer(ServiceEntry("1", kServiceType, "10.5")), {"\"srvPrice\"", "10.5"}},
        {"whole number not numeric", ListAnswer(ServiceEntry("\"12a\"")), {"\"srvId\"", "12a"}},
        {"whole number null", ListAnswer(ServiceEntry("null")), {"\"srvId\"", "null"}},
        {"whole number as a string in exponent form", ListAnswer(ServiceEntry("\"1e3\"")), {"\"srvId\"", "1e3"}},
        {"whole number as a fraction of an exponent", ListAnswer(ServiceEntry("15e-1")), {"\"srvId\"", "15e-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::AnsweringService service(c.answer);
        Text error;
        const TGetsrvCodeOut out = GetsrvCode(error, "02", false);
        // Where entry 0 is good and entry 1 is faulty, an empty list shows that records already
        // read are dropped rather than returned in part.
        EXPECT_TRUE(out.list.empty());
        ASSERT_FALSE(error.empty());
        for (const std::string& piece : c.errorHolds) EXPECT_NE(error.find(piece), std::string::npos) << error;
    }
}

// An answer over 1 MiB is read while the transport lays it out, on two threads. Whole or
// faulty, what comes of it is what reading the whole laid-out text makes of it: the same
// records, or the same error (the exchange's own, when the answer is no JSON).
TEST(ReferenceLists, ALargeAnswerReadAsItIsLaidOutEndsAsTheWholeTextWould) {
    std::string entries;
    for (int i = 1; i <= 6000; ++i) entries += (i > 1 ? "," : "") + ServiceEntry(std::to_string(i));
    const std::string whole = ListAnswer(entries);
    // Two MiB is 2097152 bytes, so 6000 entries must average about 350 bytes. Shortening
    // ServiceEntry or lowering the count could take the answer below the 1 MiB mark, and the test
    // would then no longer reach the two-thread reading; this check stops it first.
    ASSERT_GT(whole.size(), std::size_t{2} << 20);
    const auto replacedLate = [&whole](const std::string& from, const std::string& to) {
        std::string answer = whole;
        // Searching from the end places the change in the last entry, after thousands of good ones
        // have been read. `from` must match ServiceEntry's spelling exactly: with no match,
        // `replace` gets npos as its position and throws.
        const size_t at = answer.rfind(from);
        return answer.replace(at, from.size(), to);
    };
    const struct {
        const char* name;
        std::string answer;
    } cases[] = {
        {"whole", whole},
        {"a fault of shape in the last entry", replacedLate(R"("srvId":6000)", R"("srvId":"x")")},
        {"a lone surrogate in the last entry", replacedLate(R"("srvName":"n")", R"("srvName":"\ud800")")},
        {"cut short: no JSON", whole.substr(0, whole.size() - 1000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TGetsrvCodeOut expected;
        Text expectedError, text;
        // The expected outcome comes from the plain route: lay out the whole text, then read
        // records from it. If the layout itself fails, no reading takes place, and the error gets
        // the prefix that the fetch is expected to put before it.
        if (FormatPayload(c.answer, text, expectedError))
            ReadReferenceList(text, expected, expectedError);
        else
            expectedError = "the service's answer: " + expectedError;

        test::AnsweringService service(c.answer);
        Text error;
        const TGetsrvCodeOut out = GetsrvCode(error, "02", false);
        EXPECT_EQ(error, expectedError);
        ASSERT_EQ(out.list.size(), expected.list.size());
        // A faulty answer may leave both lists empty, and `back()` on an empty vector is
        // undefined. With the sizes already equal, comparing the last record shows that the end of
        // the answer was read alike both ways.
        if (!out.list.empty()) {
            EXPECT_EQ(out.list.back().srvId, expected.list.back().srvId);
            EXPECT_EQ(out.list.back().srvType.srvTypeDes, expected.list.back().srvType.srvTypeDes);
            EXPECT_EQ(out.list.back().srvCodeComplete, expected.list.back().srvCodeComplete);
        }
    }
}

TEST(ReferenceLists, EmptyListIsSuccess) {
    // An empty list also comes back after a fault, so the empty error text is what marks success.
    // The extra `status` beside `data` must not disturb the reading.
    test::AnsweringService service(R"({"data":{"list":[]},"status":200})");
    Text error;
    EXPECT_TRUE(GetsrvType(error, false).list.empty());
    EXPECT_EQ(error, "");
}

TEST(ReferenceLists, ParaclinicNameInServiceCaseIsMissing) {
    // This is the counterpart of the spelling test above: `statusstDate`, correct in the service
    // list, does not count here. The check covers the joined message, from the list's name through
    // the entry to the member.
    test::AnsweringService service(ListAnswer(
        R"({"parGrpCode":"12","parGrpDesc":"d","parGrpRem":"","status":"","statusstDate":"14000101"})"));
    Text error;
    EXPECT_TRUE(GetparGrpCode(error, false).list.empty());
    EXPECT_NE(error.find("paraclinic-group list answer, entry 0: \"statusStDate\" is missing"), std::string::npos)
        << error;
}

TEST(ReferenceLists, PickerWidthCutsAfterHundredUtf16Units) {
    struct Case {
        std::string text;
        size_t keptBytes;
    };
    const std::string persian = "\xd8\xaa";  // one unit, two bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // two units, four bytes
    std::string persian150;
    for (int i = 0; i < 150; ++i) persian150 += persian;
    // The limit counts UTF-16 units while the text is UTF-8, so the bytes kept vary: 100 of the
    // two-byte letters keep 200 bytes. With 98 letters before it, the emoji brings the count to
    // exactly 100 units and 102 bytes, and only the "b" is dropped.
    const Case cases[] = {
        {std::string(150, 'a'), 100},
        {std::string(100, 'a'), 100},
        {persian150, 200},
        {std::string(99, 'a') + emoji, 99},  // the pair does not fit: not split
        {std::string(98, 'a') + emoji + "b", 102},
    };
    for (const Case& c : cases) {
        // CutToUtf16Units shortens its argument in place, so it works on a copy and the original
        // remains for computing the expected prefix.
        std::string text = c.text;
        CutToUtf16Units(text, kPickerColumnUnits);
        EXPECT_EQ(text, c.text.substr(0, c.keptBytes));
    }
}

}  // namespace
}  // namespace vemira
