// The documents of the six prescription kinds, as they reach the service.
#include <gtest/gtest.h>

#include <functional>

#include "service/client/Vemira_Test.h"
#include "support/answering_service.h"

namespace vemira {
namespace {

// Each test fills a request, sends it through one of the client's prescription functions to a
// service on loopback and checks the JSON body that arrived there. Most compare it with a whole
// literal document, so a change in member order, escaping or what is left out shows up as a
// failure. WithType builds the smallest request, SentDocument makes the round trip, and the reply
// in kAccepted lets the call succeed so that its result can be checked too.
constexpr const char* kAccepted =
    R"({"data":{"data":{"result":{"error_Msg":"ok","error_Code":"0","complemantary_Msg":"","head_EPRSC_ID":"7"}}}})";

// Submits with `send` to a service on loopback and returns the body that reached it.
std::string SentDocument(const std::function<TOutPutWebServie(Text&)>& send) {
    // Started before `send` runs and alive until its last body is read. Each call has its own
    // service, so a body from an earlier call cannot be mistaken for this one.
    test::AnsweringService service(kAccepted);
    Text error;
    const TOutPutWebServie result = send(error);
    // These checks don't stop the helper: after a failed call the body is still returned and
    // compared. The "7" is the head_EPRSC_ID of kAccepted, so it also shows that the nested reply
    // was read.
    EXPECT_EQ(error, "");
    EXPECT_EQ(result.head_EPRSC_ID, "7");
    return service.LastBody();
}

// Works for any request that has prescType.prescTypeId; the other members keep their defaults, so
// a test sets only what it is about.
template <class Request>
Request WithType(Integer prescTypeId) {
    Request request;
    request.prescType.prescTypeId = prescTypeId;
    return request;
}

// Texts left empty don't appear at all, not even as "", while the type and the line array are
// still written.
TEST(PrescriptionDocument, VisitWithEmptyTextsIsTheMinimalDocument) {
    const auto request = WithType<TPrescriptionAsVisitIN>(1);
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsVisit(e, request, false); }),
              R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[]})");
}

TEST(PrescriptionDocument, HeadMembersInOrderWithCreatorTypeForVisitOnly) {
    TPrescriptionAsVisitIN visit = WithType<TPrescriptionAsVisitIN>(3);
    visit.patient = "0079977009";
    visit.mobile = "09129999999";
    visit.prescDate = "14000401";
    visit.expireDate = "14000430";
    visit.docId = "11";
    visit.docMobileNo = "0912";
    visit.docNationalCode = "22";
    visit.comments = "c";
    visit.creatorType = "4";
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsVisit(e, visit, false); }),
              R"({"patient":"0079977009","mobile":"09129999999","prescType":{"prescTypeId":3},)"
              R"("prescDate":"14000401","expireDate":"14000430","docId":"11","docMobileNo":"0912",)"
              R"("docNationalCode":"22","comments":"c","creatorType":"4","noteDetailEprscs":[]})");

    TPrescriptionAsServiceIN service;
    // Assigning through the base reference copies the head members alone, so the service request
    // carries the same head as the visit sent above.
    static_cast<TPrescriptionHead&>(service) = visit;
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsService(e, service, false); }).find("creatorType"),
              std::string::npos);
}

TEST(PrescriptionDocument, TextsAndNumbersOnTheWire) {
    struct Case {
        const char* name;
        Text comments;
        Integer prescTypeId;
        std::string expected;
    };
    // `head` ends with a comma and `tail` starts with a member, so the two join into a complete
    // document and a comment member with its own trailing comma fits between them.
    const std::string head = R"({"prescType":{"prescTypeId":1},)";
    const std::string tail = R"("noteDetailEprscs":[]})";
    // The smallest type is written as a subtraction because 2147483648 doesn't fit an int. The
    // text beyond U+FFFF is U+1F600: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give
    // D83D and lower ten bits 0x200 give DE00.
    const Case cases[] = {
        {"empty comment left out", "", 1, head + tail},
        {"negative type", "", -12, R"({"prescType":{"prescTypeId":-12},)" + tail},
        {"zero type", "", 0, R"({"prescType":{"prescTypeId":0},)" + tail},
        {"smallest type", "", -2147483647 - 1, R"({"prescType":{"prescTypeId":-2147483648},)" + tail},
        {"Persian letters escaped uppercase", "\xd8\xaa\xd8\xb3\xd8\xaa", 1,
         head + R"("comments":"\u062A\u0633\u062A",)" + tail},
        {"solidus, quote, reverse solidus", "a/b\"c\\d", 1, head + R"("comments":"a\/b\"c\\d",)" + tail},
        {"short escapes, other controls, U+007F as itself", std::string("\b\t\n\f\r\x01\x1f\x7f", 8), 1,
         head + "\"comments\":\"\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\"," + tail},
        {"beyond U+FFFF as two escapes", "\xf0\x9f\x98\x80", 1, head + R"("comments":"\uD83D\uDE00",)" + tail},
        {"invalid UTF-8 goes out as U+FFFD", "a\xff", 1, head + R"("comments":"a\uFFFD",)" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPrescriptionAsVisitIN request = WithType<TPrescriptionAsVisitIN>(c.prescTypeId);
        request.comments = c.comments;
        EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsVisit(e, request, false); }), c.expected);
    }
}

// An unset srvId still goes out as an object holding an empty srvType; only the empty texts within
// it vanish.
TEST(PrescriptionDocument, DrugListLineExactly) {
    auto request = WithType<TPrescriptionAsDrugListIN>(1);
    TDrugListLine line;
    line.srvQty = 2;
    line.timesAday.drugAmntId = 3;
    line.drugInstruction.drugInstId = 4;
    request.noteDetailEprscs.push_back(line);
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsDrugList(e, request, false); }),
              R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[{"srvId":{"srvType":{}},"srvQty":2,)"
              R"("timesAday":{"drugAmntId":3},"drugInstruction":{"drugInstId":4}}]})");

    request.noteDetailEprscs[0].srvId.srvType.srvType = "01";
    request.noteDetailEprscs[0].srvId.srvCode = "1234";
    // `arepeat` goes out as "repeat", between timesAday and drugInstruction. The creatorType set
    // below is absent from the expected document.
    request.noteDetailEprscs[0].arepeat = "2";
    request.creatorType = "4";
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsDrugList(e, request, false); }),
              R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[{"srvId":{"srvType":{"srvType":"01"},)"
              R"("srvCode":"1234"},"srvQty":2,"timesAday":{"drugAmntId":3},"repeat":"2",)"
              R"("drugInstruction":{"drugInstId":4}}]})");
}

TEST(PrescriptionDocument, ParaclinicGroupSitsInsideSrvId) {
    auto request = WithType<TPrescriptionAsParaclinicIN>(2);
    TParaclinicLine line;
    line.srvId.srvType.srvType = "05";
    line.srvId.srvCode = "801010";
    line.srvId.parTarefGrp.parGrpCode = "12";
    line.srvQty = 1;
    // The second line is all defaults: its groups stay as empty objects and its quantity goes out
    // as 0, so a zero number is not left out as an empty text is.
    request.noteDetailEprscs = {line, TParaclinicLine{}};
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsParaclinic(e, request, false); }),
              R"({"prescType":{"prescTypeId":2},"noteDetailEprscs":[{"srvId":{"srvType":{"srvType":"05"},)"
              R"("srvCode":"801010","parTarefGrp":{"parGrpCode":"12"}},"srvQty":1},)"
              R"({"srvId":{"srvType":{},"parTarefGrp":{}},"srvQty":0}]})");
}

// Flags that were never set are written as 0, neither as false nor left out.
TEST(PrescriptionDocument, DentistFlagsAreNumbers) {
    auto request = WithType<TPrescriptionAsDentistServiceIN>(5);
    TDentistServiceLine line;
    line.srvId.srvCode = "3";
    line.srvQty = 1;
    request.noteDetailEprscs = {line};
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsDentistService(e, request, false); }),
              R"({"prescType":{"prescTypeId":5},"noteDetailEprscs":[{"srvId":{"srvType":{},"srvCode":"3"},)"
              R"("srvQty":1,"isDentalService":0,"isPayabl":0}]})");
}

TEST(PrescriptionDocument, ServiceAndVisitAndServiceSendTheSameThreeLinesInOrder) {
    TPrescriptionAsServiceIN service = WithType<TPrescriptionAsServiceIN>(4);
    service.patient = "0079977009";
    service.creatorType = "4";
    // Code and quantity differ from line to line (code1 with 1, up to code3 with 3), so a swapped,
    // dropped or repeated line changes the body.
    for (int i = 1; i <= 3; ++i) {
        TServiceLine line;
        line.srvId.srvType.srvType = "02";
        line.srvId.srvCode = "code" + std::to_string(i);
        line.srvQty = i;
        service.noteDetailEprscs.push_back(line);
    }
    TPrescriptionAsVisitAndServiceIN visitAndService;
    // Two request types share the head, so it is copied through the base, and the lines need their
    // own assignment. Both requests then hold the same data and can be held to one expected
    // document, which has no creatorType although "4" was set.
    static_cast<TPrescriptionHead&>(visitAndService) = service;
    visitAndService.noteDetailEprscs = service.noteDetailEprscs;

    const std::string expected =
        R"({"patient":"0079977009","prescType":{"prescTypeId":4},"noteDetailEprscs":[)"
        R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"code1"},"srvQty":1},)"
        R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"code2"},"srvQty":2},)"
        R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"code3"},"srvQty":3}]})";
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsService(e, service, false); }), expected);
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsVisitAndService(e, visitAndService, false); }),
              expected);
}

// With no lines the member stays as [] and is not dropped, here for a kind whose lines have
// content of their own.
TEST(PrescriptionDocument, EmptyLineListSendsAnEmptyArray) {
    const auto request = WithType<TPrescriptionAsDrugListIN>(1);
    EXPECT_EQ(SentDocument([&](Text& e) { return PrescriptionAsDrugList(e, request, false); }),
              R"({"prescType":{"prescTypeId":1},"noteDetailEprscs":[]})");
}

}  // namespace
}  // namespace vemira
