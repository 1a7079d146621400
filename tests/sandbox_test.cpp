// vemira-sandbox: the reference lists it serves, its verdicts on submitted prescriptions,
// what it records of each request, and the program's start and stop.
#include <csignal>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "sandbox/catalog.h"
#include "sandbox/query.h"
#include "sandbox/sandbox_server.h"

// POSIX leaves the declaration of `environ` to the program. It stands outside the unnamed
// namespace because a declaration inside would name a different variable. Program passes it to
// posix_spawn so that the child gets this process's environment.
extern char** environ;

namespace {

using vemira::sandbox::SandboxOptions;
using vemira::sandbox::SandboxServer;

// Objects at namespace scope in one file are initialised in the order they are written, so this
// has to stay above kCaFile, which is built from it.
const std::string kCertDir = VEMIRA_CERT_DIR;
const std::string kCaFile = kCertDir + "/ca.pem";

// Each call returns a separate value, so a test can alter a path or ask for a large list without
// affecting any other server. The large-list settings are left as SandboxOptions sets them.
SandboxOptions DefaultOptions() {
    SandboxOptions options;
    options.certFile = kCertDir + "/server.pem";
    options.keyFile = kCertDir + "/server.key";
    options.dataDir = VEMIRA_SANDBOX_DATA_DIR;
    return options;
}

struct Answer {
    // A status of 0 is what callers see when the exchange itself failed, since Exchange then
    // returns an empty Answer.
    int status = 0;
    std::string contentType;
    std::string body;
};

// One exchange over a verified TLS connection. The target goes out exactly as given.
Answer Exchange(int port, const std::string& method, const std::string& target,
                const std::string& body = {}, const httplib::Headers& headers = {}) {
    // The host is given by name because verification compares it with the names in the server's
    // certificate. Each call makes its own client, so calls from several threads share no
    // connection.
    httplib::SSLClient client("localhost", port);
    client.set_ca_cert_path(kCaFile);
    client.enable_server_certificate_verification(true);
    // With encoding left on, httplib could rewrite the target. The tests that send %31%33 or a
    // bare plus sign depend on those exact characters reaching the server.
    client.set_url_encode(false);
    httplib::Request request;
    request.method = method;
    request.path = target;
    request.headers = headers;
    request.body = body;
    const httplib::Result result = client.send(request);
    if (!result) {
        // ADD_FAILURE records the failure without leaving the function. The ASSERT macros cannot
        // be used here because they return without a value.
        ADD_FAILURE() << method << " " << target << ": " << httplib::to_string(result.error());
        return {};
    }
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

Answer Get(int port, const std::string& target) { return Exchange(port, "GET", target); }
Answer Submit(int port, const std::string& document) {
    return Exchange(port, "POST", "/api/SendEpresc", document,
                    {{"Content-Type", "application/json; charset=utf-8"}});
}

rapidjson::Document ParseJson(const std::string& text) {
    rapidjson::Document document;
    // With this flag, invalid UTF-8 counts as a parse error too. The check does not end the test,
    // so on bad text the caller gets a document that is not an object, which ListOf then reports.
    // The message prints just the first 300 bytes, as a list can be very long.
    document.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    EXPECT_FALSE(document.HasParseError()) << text.substr(0, 300);
    return document;
}

// The "list" array of a list answer, after checking the frame around it.
const rapidjson::Value& ListOf(const rapidjson::Document& answer) {
    // The function returns a reference, so the fallback must outlive the call; a local array would
    // leave the caller with a dangling one. Being static and const, it can serve repeated
    // failures.
    static const rapidjson::Value kEmpty(rapidjson::kArrayType);
    // Each level is tested before it is indexed, because RapidJSON asserts when a member is
    // missing or the value is not an object.
    if (!answer.IsObject() || !answer.HasMember("data") || !answer["data"].IsObject() ||
        !answer["data"].HasMember("list") || !answer["data"]["list"].IsArray()) {
        ADD_FAILURE() << "not a list answer";
        return kEmpty;
    }
    // This reference points into `answer`, so the document has to live as long as the list is
    // used. A temporary document will do only within a single expression, such as one that just
    // takes the size.
    return answer["data"]["list"];
}

// One such letter is enough, so text mixing Persian with digits or Latin letters passes. UTF-8
// continuation bytes run from 0x80 to 0xBF and cannot be mistaken for the lead bytes sought here.
bool HasPersianLetter(std::string_view text) {
    // Arabic-script letters are two UTF-8 bytes led by 0xD8..0xDB.
    for (const char c : text) {
        // Where plain char is signed, the byte 0xD8 is negative and would fail the range test,
        // hence the cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0xD8 && byte <= 0xDB) return true;
    }
    return false;
}

// All tests of this suite share one running server, and between tests only its recorded requests
// are cleared. A test that needs other options, or that stops the server, has to make its own, as
// the tests outside this fixture do.
class SandboxTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new SandboxServer(DefaultOptions());
        std::string error;
        // Port 0 asks the system for a free port, so test runs side by side do not collide. The
        // tests learn the actual number through Port().
        ASSERT_TRUE(server_->Start(0, error)) << error;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { server_->ClearRequests(); }

    static int Port() { return server_->Port(); }

    static SandboxServer* server_;
};
SandboxServer* SandboxTest::server_ = nullptr;

// ---------------------------------------------------------------------------------------
// Reference lists

enum class Type { kText, kNumber, kServiceType };

// A member of type kServiceType is itself an object and is checked against kServiceTypeMembers;
// the other two types are plain values.
struct Member {
    const char* name;
    Type type;
};

struct ListCase {
    const char* target;
    // A lower bound rather than an exact count, so entries can be added to the data without
    // touching the test.
    std::size_t atLeast;
    std::vector<Member> members;
    const char* persianMember;  // a member whose text is Persian in every entry
};

// The table serves twice: as a whole entry of the service-type list and as the nested `srvType`
// object of a service. It has to be defined before kListCases, which copies it during
// initialisation.
const std::vector<Member> kServiceTypeMembers = {
    {"srvType", Type::kText}, {"srvTypeDes", Type::kText}, {"status", Type::kText},
    {"statusstDate", Type::kText}, {"custType", Type::kText}};

const std::vector<Member> kServiceMembers = {
    {"srvId", Type::kNumber}, {"srvType", Type::kServiceType}, {"srvCode", Type::kText},
    {"srvName", Type::kText}, {"srvBimSw", Type::kText}, {"srvSex", Type::kText},
    {"srvPrice", Type::kNumber}, {"srvPriceDate", Type::kText}, {"doseCode", Type::kText},
    {"parTarefGrp", Type::kText}, {"status", Type::kText}, {"statusstDate", Type::kText},
    {"bGType", Type::kText}, {"gSrvCode", Type::kText}, {"agreementFlag", Type::kText},
    {"isDeleted", Type::kText}, {"visible", Type::kText}, {"dentalServiceType", Type::kText},
    {"wsSrvCode", Type::kText}, {"srvCodeComplete", Type::kText}};

// The irregularities here are deliberate and match what the client tests expect: the paraclinic
// list has `statusStDate` where the others have `statusstDate`, and `drugAmntId` is text while
// `drugInstId` is a number.
const ListCase kListCases[] = {
    {"/api/ws-prescription-type", 5,
     {{"prescTypeId", Type::kNumber}, {"prescTypeCode", Type::kText},
      {"prescTypeDesc", Type::kText}},
     "prescTypeDesc"},
    {"/api/ws-service-type", 8, kServiceTypeMembers, "srvTypeDes"},
    {"/api/ws-par-taref", 20,
     {{"parGrpCode", Type::kText}, {"parGrpDesc", Type::kText}, {"parGrpRem", Type::kText},
      {"status", Type::kText}, {"statusStDate", Type::kText}},
     "parGrpDesc"},
    {"/api/ws-drug-amount", 30,
     {{"drugAmntId", Type::kText}, {"drugAmntCode", Type::kText}, {"drugAmntSumry", Type::kText},
      {"drugAmntLatin", Type::kText}, {"drugAmntConcept", Type::kText}, {"visibled", Type::kText}},
     "drugAmntConcept"},
    {"/api/ws-drug-instruction", 40,
     {{"drugInstId", Type::kNumber}, {"drugInstCode", Type::kText}, {"drugInstSumry", Type::kText},
      {"drugInstLatin", Type::kText}, {"drugInstConcept", Type::kText}, {"visibled", Type::kText}},
     "drugInstConcept"},
    {"/api/ws-services/?serviceType=02", 30, kServiceMembers, "srvName"},
};

void ExpectMembers(const rapidjson::Value& entry, const std::vector<Member>& members,
                   const std::string& where) {
    // An ASSERT here leaves just this call, so a malformed entry is reported and the caller's loop
    // moves on to the next. Members beyond the table are not reported.
    ASSERT_TRUE(entry.IsObject()) << where;
    for (const Member& member : members) {
        SCOPED_TRACE(where + " member " + member.name);
        ASSERT_TRUE(entry.HasMember(member.name));
        const rapidjson::Value& value = entry[member.name];
        // IsInt64 is false for a number written with a fraction or exponent, so 3.0 would fail
        // where 3 passes. The recursion goes one level deep, because kServiceTypeMembers holds
        // nothing but text members.
        switch (member.type) {
            case Type::kText: EXPECT_TRUE(value.IsString()); break;
            case Type::kNumber: EXPECT_TRUE(value.IsInt64()); break;
            case Type::kServiceType: ExpectMembers(value, kServiceTypeMembers, where); break;
        }
    }
}

TEST_F(SandboxTest, EachListComesInItsFrameWithTheServicesMemberNamesAndTypes) {
    for (const ListCase& list : kListCases) {
        SCOPED_TRACE(list.target);
        const Answer answer = Get(Port(), list.target);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
        const rapidjson::Document json = ParseJson(answer.body);
        const rapidjson::Value& entries = ListOf(json);
        EXPECT_GE(entries.Size(), list.atLeast);
        for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
            const std::string where = "entry " + std::to_string(i);
            ExpectMembers(entries[i], list.members, where);
            // ExpectMembers may have failed and returned without ending the test, so presence and
            // type are tested again before GetString, which asserts on anything but a string.
            if (entries[i].HasMember(list.persianMember) && entries[i][list.persianMember].IsString()) {
                EXPECT_TRUE(HasPersianLetter(entries[i][list.persianMember].GetString())) << where;
            }
        }
    }
}

TEST_F(SandboxTest, DrugAmountIdsAreDigitTextAndDrugInstructionIdsNumbers) {
    // The document needs a name: ListOf returns a reference into it, and a temporary made in the
    // loop header would be gone before the loop body ran.
    const rapidjson::Document amounts = ParseJson(Get(Port(), "/api/ws-drug-amount").body);
    for (const rapidjson::Value& entry : ListOf(amounts).GetArray()) {
        const std::string id = entry["drugAmntId"].GetString();
        // The digit check alone would pass an empty id, since searching an empty string also gives
        // npos.
        EXPECT_FALSE(id.empty());
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    }
    const rapidjson::Document instructions = ParseJson(Get(Port(), "/api/ws-drug-instruction").body);
    std::set<std::int64_t> ids;
    for (const rapidjson::Value& entry : ListOf(instructions).GetArray()) {
        // `insert` reports false in `second` when the id is already there, so this line also
        // checks that ids do not repeat.
        EXPECT_TRUE(ids.insert(entry["drugInstId"].GetInt64()).second);
    }
}

TEST_F(SandboxTest, EveryServiceTypeListsItsOwnServicesUnderBothAddresses) {
    // The service types come from the server itself, so a type added to the data is covered
    // without editing this test, and must then have at least 30 services. The code goes into the
    // query unencoded, which works as long as codes need no escaping.
    const rapidjson::Document types = ParseJson(Get(Port(), "/api/ws-service-type").body);
    for (const rapidjson::Value& type : ListOf(types).GetArray()) {
        const std::string code = type["srvType"].GetString();
        SCOPED_TRACE("service type " + code);
        const Answer withSlash = Get(Port(), "/api/ws-services/?serviceType=" + code);
        const Answer withoutSlash = Get(Port(), "/api/ws-services?serviceType=" + code);
        EXPECT_EQ(withSlash.body, withoutSlash.body);
        const rapidjson::Document json = ParseJson(withSlash.body);
        const rapidjson::Value& services = ListOf(json);
        EXPECT_GE(services.Size(), 30u);
        // The set is new for each type: a code may not repeat within a type, while the same code
        // under two types is not checked.
        std::set<std::string> codes;
        for (const rapidjson::Value& service : services.GetArray()) {
            // Wrapping one side in std::string makes this a comparison of contents; two char
            // pointers would be compared by address.
            EXPECT_EQ(std::string(service["srvType"]["srvType"].GetString()), code);
            EXPECT_EQ(std::string(service["srvType"]["srvTypeDes"].GetString()),
                      type["srvTypeDes"].GetString());
            EXPECT_TRUE(codes.insert(service["srvCode"].GetString()).second)
                << "repeated code " << service["srvCode"].GetString();
        }
    }
}

TEST_F(SandboxTest, ServiceTypeInTheQueryIsPercentDecoded) {
    const std::string plain = Get(Port(), "/api/ws-services/?serviceType=13").body;
    // Without this check, the comparisons below would also hold if all three answers were empty
    // lists.
    ASSERT_GE(ListOf(ParseJson(plain)).Size(), 30u);
    EXPECT_EQ(Get(Port(), "/api/ws-services/?serviceType=%31%33").body, plain);
    // %54 is the letter T, so the parameter name is decoded before it is compared. The parameter
    // ahead of it shows that the search goes past names that do not match.
    EXPECT_EQ(Get(Port(), "/api/ws-services/?other=x&service%54ype=13").body, plain);
}

TEST_F(SandboxTest, UnknownOrMissingServiceTypeGivesAnEmptyList) {
    // An unknown type is an ordinary question with no results, so the status is 200 rather than
    // 404. The escaped targets decode to "1+3" and to a single non-ASCII letter, which are simply
    // types the data does not have.
    for (const char* target : {"/api/ws-services/?serviceType=77", "/api/ws-services/?serviceType=",
                               "/api/ws-services/", "/api/ws-services/?serviceType=1%2B3",
                               "/api/ws-services/?serviceType=%DA%A9"}) {
        SCOPED_TRACE(target);
        const Answer answer = Get(Port(), target);
        EXPECT_EQ(answer.status, 200);
        const rapidjson::Document json = ParseJson(answer.body);
        EXPECT_EQ(ListOf(json).Size(), 0u);
    }
}

TEST(QueryValueTest, DecodesAsTheClientEncodes) {
    using vemira::sandbox::QueryValue;
    struct Case {
        const char* target;
        std::optional<std::string> value;
    };
    // Absent and empty are different results: "/a" gives nullopt, while "/a?serviceType" without
    // an equals sign gives an empty string. An escape that is not two hex digits stays as written,
    // the first of repeated parameters counts, names are case-sensitive, and a fragment is cut off
    // before the query is read.
    const Case cases[] = {
        {"/a?serviceType=13", "13"},
        {"/a/?serviceType=%DA%A9%2B1", "\xDA\xA9+1"},
        {"/a?serviceType=a+b", "a+b"},  // RFC 3986: a plus sign is itself
        {"/a?serviceType=%zz%4", "%zz%4"},
        {"/a?x=1&serviceType=2&serviceType=3", "2"},
        {"/a?serviceType", ""},
        {"/a?servicetype=1", std::nullopt},
        {"/a", std::nullopt},
        {"/a?serviceType=5#frag", "5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QueryValue(c.target, "serviceType"), c.value) << c.target;
    }
}

// ---------------------------------------------------------------------------------------
// Submissions

// One well-formed document of each kind, as the client writes them: compact, ASCII with
// \u escapes, empty text members left out.
struct KindCase {
    // This name is the key by which WithFault finds the document for a RejectionCase, so it has to
    // be unique and spelled the same in both tables.
    const char* kind;
    const char* document;
};

// The order matters as well: TheFirstFaultDecides takes element 3, "service". Types, codes and ids
// in these documents must exist in the sandbox's data, or a document meant to be good is rejected.
// The paraclinic document expires on the day it is written, which shows that equal dates are
// accepted.
const KindCase kKinds[] = {
    {"visit",
     R"({"patient":"0012345678","mobile":"09121234567","prescType":{"prescTypeId":3},)"
     R"("prescDate":"14030215","expireDate":"14030315","docId":"12345",)"
     R"("comments":"\u0648\u06cc\u0632\u06cc\u062a","creatorType":"1","noteDetailEprscs":[]})"},
    {"drug list",
     R"({"patient":"0012345678","prescType":{"prescTypeId":1},"prescDate":"14030215",)"
     R"("expireDate":"14030315","docId":"12345","docMobileNo":"09121234567",)"
     R"("noteDetailEprscs":[{"srvId":{"srvType":{"srvType":"01"},"srvCode":"10101"},"srvQty":2,)"
     R"("timesAday":{"drugAmntId":3},"repeat":"1","drugInstruction":{"drugInstId":4}},)"
     R"({"srvId":{"srvType":{"srvType":"13"},"srvCode":"20104"},"srvQty":1,)"
     R"("timesAday":{"drugAmntId":11},"drugInstruction":{"drugInstId":1}}]})"},
    {"paraclinic",
     R"({"patient":"0012345678","prescType":{"prescTypeId":2},"prescDate":"14030215",)"
     R"("expireDate":"14030215","docNationalCode":"0098765432","noteDetailEprscs":[)"
     R"({"srvId":{"srvType":{"srvType":"02"},"srvCode":"801005","parTarefGrp":{"parGrpCode":"21"}},"srvQty":1},)"
     R"({"srvId":{"srvType":{"srvType":"03"},"srvCode":"701010","parTarefGrp":{"parGrpCode":"31"}},"srvQty":1}]})"},
    {"service",
     R"({"patient":"0012345678","prescType":{"prescTypeId":4},"prescDate":"14030215",)"
     R"("expireDate":"14030315","noteDetailEprscs":[)"
     R"({"srvId":{"srvType":{"srvType":"07"},"srvCode":"901015"},"srvQty":10}]})"},
    {"visit and service",
     R"({"patient":"0012345678","prescType":{"prescTypeId":6},"prescDate":"14030215",)"
     R"("expireDate":"14030315","noteDetailEprscs":[)"
     R"({"srvId":{"srvType":{"srvType":"09"},"srvCode":"970000"},"srvQty":1},)"
     R"({"srvId":{"srvType":{"srvType":"08"},"srvCode":"401020"},"srvQty":2}]})"},
    {"dentist",
     R"({"patient":"0012345678","prescType":{"prescTypeId":5},"prescDate":"14030215",)"
     R"("expireDate":"14030315","noteDetailEprscs":[)"
     R"({"srvId":{"srvType":{"srvType":"10"},"srvCode":"601010"},"srvQty":1,"isDentalService":1,"isPayabl":0},)"
     R"({"srvId":{"srvType":{"srvType":"10"},"srvCode":"601020"},"srvQty":1,"isDentalService":0,"isPayabl":1}]})"},
};

// The strings start empty, so a member that could not be read stays empty here and its failure has
// already been recorded.
struct Outcome {
    std::string errorMsg, errorCode, complementaryMsg, prescriptionId;
};

// The verdict from a submission answer, after checking its frame.
Outcome ResultOf(const Answer& answer) {
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
    const rapidjson::Document json = ParseJson(answer.body);
    // Pointer::Get returns null when any step of the path is missing, so one check covers the
    // whole nesting.
    const rapidjson::Value* result = rapidjson::Pointer("/data/data/result").Get(json);
    if (result == nullptr || !result->IsObject()) {
        ADD_FAILURE() << "no data.data.result in " << answer.body;
        return {};
    }
    Outcome read;
    // Each wire name is paired with the string it fills. `complemantary_Msg` is spelled as it is
    // sent; correcting it here would break the lookup.
    const std::pair<const char*, std::string*> members[] = {
        {"error_Msg", &read.errorMsg}, {"error_Code", &read.errorCode},
        {"complemantary_Msg", &read.complementaryMsg}, {"head_EPRSC_ID", &read.prescriptionId}};
    // A missing member is recorded and the loop goes on, so one run shows all the gaps in an
    // answer. The text is copied out because the parsed document ends with this function.
    for (const auto& [name, text] : members) {
        const auto member = result->FindMember(name);
        if (member == result->MemberEnd() || !member->value.IsString()) {
            ADD_FAILURE() << name << " missing or not text in " << answer.body;
            continue;
        }
        *text = member->value.GetString();
    }
    return read;
}

TEST_F(SandboxTest, AcceptsAWellFormedDocumentOfEachKindWithAFreshId) {
    std::set<std::string> ids;
    // The second round sends the same six documents again. All 12 ids must differ, so an id
    // derived from the document's content alone would fail here.
    for (int round = 0; round < 2; ++round) {
        for (const KindCase& kind : kKinds) {
            SCOPED_TRACE(kind.kind);
            const Outcome result = ResultOf(Submit(Port(), kind.document));
            EXPECT_EQ(result.errorCode, "0") << result.errorMsg << " " << result.complementaryMsg;
            EXPECT_TRUE(HasPersianLetter(result.errorMsg));
            EXPECT_EQ(result.prescriptionId.size(), 12u) << result.prescriptionId;
            EXPECT_EQ(result.prescriptionId.find_first_not_of("0123456789"), std::string::npos);
            EXPECT_TRUE(ids.insert(result.prescriptionId).second) << "repeated id";
        }
    }
}

// A fault made in a good document: the member at `pointer` set to `value` (JSON text),
// or removed when there is no value.
struct RejectionCase {
    // `pointer` must name a member that the good document has. `value` is JSON text, so "99" sets
    // a number and R"("77")" a string; nullopt removes the member.
    const char* fault;
    const char* kind;
    const char* pointer;
    std::optional<const char*> value;
    const char* code;
    const char* detail;  // part of complemantary_Msg
};

const RejectionCase kRejections[] = {
    {"no patient", "visit", "/patient", std::nullopt, "101", "patient: missing"},
    {"short patient", "visit", "/patient", R"("123456789")", "101", "\"123456789\""},
    {"patient with a letter", "visit", "/patient", R"("00123456a8")", "101", "patient"},
    {"patient as a number", "visit", "/patient", "1234567890", "101", "patient"},
    {"unknown prescription type", "visit", "/prescType/prescTypeId", "99", "102", "99"},
    {"no prescription type", "visit", "/prescType", std::nullopt, "102", "prescTypeId"},
    {"seven-digit date", "visit", "/prescDate", R"("1403021")", "103", "prescDate"},
    {"no prescription date", "visit", "/prescDate", std::nullopt, "103", "prescDate: missing"},
    {"date with slashes", "visit", "/expireDate", R"("1403/03/")", "104", "expireDate"},
    {"no expiry date", "visit", "/expireDate", std::nullopt, "104", "expireDate: missing"},
    {"expiry before prescription", "visit", "/expireDate", R"("14030214")", "105", "14030214"},
    {"no detail lines", "visit", "/noteDetailEprscs", std::nullopt, "106", "noteDetailEprscs"},
    {"detail line not an object", "visit", "/noteDetailEprscs", "[7]", "106",
     "noteDetailEprscs[0]"},
    {"unknown service type", "service", "/noteDetailEprscs/0/srvId/srvType/srvType", R"("77")",
     "201", "noteDetailEprscs[0].srvId.srvType.srvType: \"77\""},
    {"unknown service code", "service", "/noteDetailEprscs/0/srvId/srvCode", R"("999999")", "202",
     "noteDetailEprscs[0].srvId.srvCode: \"999999\""},
    {"code of another type", "drug list", "/noteDetailEprscs/1/srvId/srvCode", R"("10101")", "202",
     "noteDetailEprscs[1].srvId.srvCode"},
    {"zero quantity", "visit and service", "/noteDetailEprscs/1/srvQty", "0", "203",
     "noteDetailEprscs[1].srvQty: 0"},
    {"negative quantity", "dentist", "/noteDetailEprscs/0/srvQty", "-2", "203", "srvQty: -2"},
    {"no quantity", "paraclinic", "/noteDetailEprscs/0/srvQty", std::nullopt, "203",
     "srvQty: missing"},
    {"quantity as text", "service", "/noteDetailEprscs/0/srvQty", R"("1")", "203", "srvQty"},
    {"drug without times a day", "drug list", "/noteDetailEprscs/0/timesAday", std::nullopt,
     "204", "timesAday.drugAmntId: missing"},
    {"drug without amount id", "drug list", "/noteDetailEprscs/0/timesAday/drugAmntId",
     std::nullopt, "204", "drugAmntId"},
    {"unknown drug amount", "drug list", "/noteDetailEprscs/1/timesAday/drugAmntId", "999", "204",
     "noteDetailEprscs[1].timesAday.drugAmntId: 999"},
    {"unknown drug instruction", "drug list", "/noteDetailEprscs/0/drugInstruction/drugInstId",
     "999", "205", "drugInstId: 999"},
    {"unknown paraclinic group", "paraclinic", "/noteDetailEprscs/1/srvId/parTarefGrp/parGrpCode",
     R"("99")", "206", "noteDetailEprscs[1].srvId.parTarefGrp.parGrpCode"},
    {"dental flag of 2", "dentist", "/noteDetailEprscs/0/isDentalService", "2", "207",
     "isDentalService: 2"},
    {"payable flag of -1", "dentist", "/noteDetailEprscs/1/isPayabl", "-1", "207",
     "isPayabl: -1"},
    {"payable flag left out", "dentist", "/noteDetailEprscs/0/isPayabl", std::nullopt, "207",
     "isPayabl: missing"},
};

std::string Serialize(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string WithFault(const RejectionCase& rejection) {
    const char* base = nullptr;
    for (const KindCase& kind : kKinds) {
        // Going through string_view compares the characters; comparing the two char pointers
        // directly would test addresses.
        if (std::string_view(kind.kind) == rejection.kind) base = kind.document;
    }
    EXPECT_NE(base, nullptr) << rejection.kind;
    rapidjson::Document document = ParseJson(base);
    const rapidjson::Pointer pointer(rejection.pointer);
    // Set creates a path that does not exist and Erase quietly does nothing, so a misspelled
    // pointer would otherwise make a different fault from the one named, or none.
    EXPECT_NE(pointer.Get(document), nullptr) << "the good document lacks " << rejection.pointer;
    if (rejection.value) {
        // Set moves the value into the document instead of copying it. Sharing the document's
        // allocator keeps the moved strings and members alive after `value` is destroyed at the
        // closing brace.
        rapidjson::Document value(&document.GetAllocator());
        value.Parse(*rejection.value);
        pointer.Set(document, value);
    } else {
        pointer.Erase(document);
    }
    return Serialize(document);
}

TEST_F(SandboxTest, RejectsEachFaultWithItsCodeMessageAndNoId) {
    for (const RejectionCase& rejection : kRejections) {
        SCOPED_TRACE(rejection.fault);
        // ResultOf also requires status 200: a refused prescription is a normal answer that
        // carries a code, not an HTTP error. Only the empty id and the nonzero code tell it from
        // an accepted one.
        const Outcome result = ResultOf(Submit(Port(), WithFault(rejection)));
        EXPECT_EQ(result.errorCode, rejection.code) << result.complementaryMsg;
        EXPECT_TRUE(HasPersianLetter(result.errorMsg)) << result.errorMsg;
        EXPECT_NE(result.complementaryMsg.find(rejection.detail), std::string::npos)
            << result.complementaryMsg;
        EXPECT_EQ(result.prescriptionId, "");
    }
}

TEST_F(SandboxTest, TheFirstFaultDecides) {
    // Bad patient and bad quantity: the head is checked before the lines.
    rapidjson::Document document = ParseJson(kKinds[3].document);
    rapidjson::Pointer("/patient").Set(document, "1");
    rapidjson::Pointer("/noteDetailEprscs/0/srvQty").Set(document, 0);
    EXPECT_EQ(ResultOf(Submit(Port(), Serialize(document))).errorCode, "101");
}

TEST_F(SandboxTest, ABodyThatIsNotAJsonObjectGets400) {
    // The bodies are empty, plain text, an object cut short, an array, a string with an invalid
    // UTF-8 byte, and an object followed by extra text. The array is valid JSON and still gets
    // 400, because the body has to be an object; faults inside a complete object get 200 with a
    // code instead.
    for (const char* body : {"", "not json", R"({"patient":"0012345678")", "[1,2]", "\"\xff\"",
                             R"({"patient":"0012345678"} trailing)"}) {
        SCOPED_TRACE(body);
        const Answer answer = Submit(Port(), body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
        const rapidjson::Document json = ParseJson(answer.body);
        ASSERT_TRUE(json.IsObject());
        EXPECT_EQ(json["status"].GetInt(), 400);
    }
}

TEST_F(SandboxTest, UnknownPathsAndWrongMethodsGetAJsonError) {
    struct Case {
        const char* method;
        const char* target;
        int status;
    };
    // A known path with the wrong method gives 405, and an unknown path gives 404 whatever the
    // method. `/api/ws-drug-amount/1` is unknown because a path has to match whole, not by its
    // beginning.
    const Case cases[] = {
        {"GET", "/api/ws-unknown", 404},
        {"GET", "/", 404},
        {"DELETE", "/api/ws-drug-amount/1", 404},
        {"GET", "/api/sendepresc", 404},  // paths are case-sensitive
        {"GET", "/api/SendEpresc", 405},
        {"POST", "/api/ws-drug-amount", 405},
        {"PUT", "/api/ws-services/?serviceType=13", 405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const Answer answer = Exchange(Port(), c.method, c.target, "{}");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentType, "application/json; charset=utf-8");
        const rapidjson::Document json = ParseJson(answer.body);
        ASSERT_TRUE(json.IsObject());
        // The body repeats the HTTP status as a number, and the two have to agree.
        EXPECT_EQ(json["status"].GetInt(), c.status);
    }
}

// ---------------------------------------------------------------------------------------
// Recording

const std::string* HeaderValue(const vemira::sandbox::RecordedRequest& request,
                               std::string_view name) {
    // Names are compared exactly, case included, and the first match wins. The pointer refers into
    // `request`, so it is valid only as long as that record; null means the header was not
    // recorded.
    for (const auto& [key, value] : request.headers) {
        if (key == name) return &value;
    }
    return nullptr;
}

TEST_F(SandboxTest, RecordsMethodRawTargetHeadersAndBodyAsReceived) {
    // The target mixes escapes with a bare plus sign, so decoding or re-encoding it at any point
    // would change the recorded text. The path is recorded separately, without the query.
    const std::string target = "/api/ws-services/?serviceType=%DA%A9%2B1&x=a+b";
    const std::string body = "{\"a\":\"\\u0627\"}";
    Exchange(Port(), "GET", target);
    // No route exists for this path, and the request must still be recorded in full. The body
    // contains a backslash escape, which would look different if it were parsed and written again.
    Exchange(Port(), "POST", "/api/nowhere", body,
             {{"Content-Type", "application/json"}, {"X-Vemira-Probe", "one two"}});

    // The records are kept in a local because HeaderValue returns pointers into them.
    const auto requests = server_->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, target);
    EXPECT_EQ(requests[0].path, "/api/ws-services/");
    EXPECT_EQ(requests[0].body, "");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].target, "/api/nowhere");
    EXPECT_EQ(requests[1].body, body);
    ASSERT_NE(HeaderValue(requests[1], "X-Vemira-Probe"), nullptr);
    EXPECT_EQ(*HeaderValue(requests[1], "X-Vemira-Probe"), "one two");
    ASSERT_NE(HeaderValue(requests[1], "Content-Type"), nullptr);
    EXPECT_EQ(*HeaderValue(requests[1], "Content-Type"), "application/json");
    // The test does not set Content-Length; the HTTP client adds it. Finding it here shows that
    // the record holds what was sent on the wire and not just the headers passed to Exchange.
    ASSERT_NE(HeaderValue(requests[1], "Content-Length"), nullptr);
    EXPECT_EQ(*HeaderValue(requests[1], "Content-Length"), std::to_string(body.size()));
    // httplib's server puts these entries among a request's headers itself. They did not come from
    // the client, so the record must leave them out.
    for (const char* added : {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
        EXPECT_EQ(HeaderValue(requests[1], added), nullptr) << added;
    }

    server_->ClearRequests();
    EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(SandboxTest, RecordsEveryRequestFromConcurrentClients) {
    constexpr int kClients = 4;
    constexpr int kEach = 5;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // `c` is captured by value because the loop changes it while the threads run. Client 2's
        // request 3 asks for type 203, so all 20 targets differ and a lost or doubled record can
        // be seen.
        clients.emplace_back([c] {
            for (int i = 0; i < kEach; ++i) {
                Get(Port(), "/api/ws-services/?serviceType=" + std::to_string(c * 100 + i));
            }
        });
    }
    // Joining comes before reading the records, so all requests are complete. Destroying a thread
    // that is still joinable would end the process.
    for (std::thread& client : clients) client.join();

    // Multisets ignore order, which concurrent clients do not determine, but still count repeats,
    // so a request recorded twice would show.
    std::multiset<std::string> targets;
    for (const auto& request : server_->Requests()) targets.insert(request.target);
    std::multiset<std::string> expected;
    for (int c = 0; c < kClients; ++c) {
        for (int i = 0; i < kEach; ++i) {
            expected.insert("/api/ws-services/?serviceType=" + std::to_string(c * 100 + i));
        }
    }
    EXPECT_EQ(targets, expected);
}

// ---------------------------------------------------------------------------------------
// The large list

TEST(SandboxLargeListTest, ServesTheGeneratedListAndAcceptsItsCodes) {
    constexpr int kCount = 100000;
    SandboxOptions options = DefaultOptions();
    options.largeServiceType = "99";
    options.largeCount = kCount;
    // The large list is set through the options given at construction, so this test needs a server
    // apart from the shared one.
    SandboxServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(0, error)) << error;

    Answer answer = Get(server.Port(), "/api/ws-services/?serviceType=99");
    EXPECT_EQ(answer.status, 200);
    // Parsed in place: a validating parse of 50 MB takes long in the sanitizer builds, and
    // the escaping of the generated text is checked on a small list below.
    rapidjson::Document json;
    // ParseInsitu decodes strings inside the buffer and leaves the document pointing into it.
    // `answer` therefore cannot be const, and must outlive `json` without its body being changed.
    json.ParseInsitu(answer.body.data());
    ASSERT_FALSE(json.HasParseError());
    const rapidjson::Value& services = ListOf(json);
    // This has to be an ASSERT, since the checks below index entry 99999 directly.
    ASSERT_EQ(services.Size(), static_cast<rapidjson::SizeType>(kCount));
    EXPECT_EQ(json["data"]["count"].GetInt(), kCount);
    // Just the last entry is checked in full; together with the size and the first entry's name,
    // that covers both ends of the list without walking 100000 records.
    ExpectMembers(services[kCount - 1], kServiceMembers, "last entry");
    EXPECT_STREQ(services[kCount - 1]["srvType"]["srvType"].GetString(), "99");
    EXPECT_TRUE(HasPersianLetter(services[0]["srvName"].GetString()));
    EXPECT_STRNE(services[0]["srvCode"].GetString(), services[kCount - 1]["srvCode"].GetString());

    // The other lists stay as they are.
    EXPECT_GE(ListOf(ParseJson(Get(server.Port(), "/api/ws-services/?serviceType=13").body)).Size(), 30u);

    // The capitals in CODE make the placeholder unique: `srvCode` contains "Code", which a
    // case-sensitive search does not match.
    const std::string line = R"({"patient":"0012345678","prescType":{"prescTypeId":4},)"
                             R"("prescDate":"14030215","expireDate":"14030315","noteDetailEprscs":[)"
                             R"({"srvId":{"srvType":{"srvType":"99"},"srvCode":"CODE"},"srvQty":1}]})";
    const auto withCode = [&line](const std::string& code) {
        std::string document = line;
        document.replace(document.find("CODE"), 4, code);
        return document;
    };
    EXPECT_EQ(ResultOf(Submit(server.Port(), withCode(services[kCount - 1]["srvCode"].GetString())))
                  .errorCode,
              "0");
    // Generated codes are numbered from 1 to the count. The last one listed is accepted above, and
    // number 100001, the first past the end, must be refused as an unknown code.
    EXPECT_EQ(ResultOf(Submit(server.Port(),
                              withCode(vemira::sandbox::LargeServiceCode("99", kCount + 1))))
                  .errorCode,
              "202");
}

TEST(SandboxLargeListTest, ServesExactlyWhatMakeServicesAnswerMakes) {
    SandboxOptions options = DefaultOptions();
    options.largeServiceType = "13";  // a type of the data: its own list gives way
    options.largeCount = 25;
    SandboxServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(0, error)) << error;
    // The bodies are compared byte for byte, so what the tests below establish about
    // MakeServicesAnswer also holds for what the server sends.
    EXPECT_EQ(Get(server.Port(), "/api/ws-services/?serviceType=13").body,
              vemira::sandbox::MakeServicesAnswer("13", 25));
}

TEST(SandboxLargeListTest, GeneratedTextIsValidJsonForAnyTypeCode) {
    // The second type holds a quote, a backslash and a two-byte letter, each of which must come
    // through JSON unchanged. The empty type must also give a valid document.
    for (const std::string type : {"99", "x\"\\\xDA\xA9", ""}) {
        SCOPED_TRACE(type);
        const rapidjson::Document json = ParseJson(vemira::sandbox::MakeServicesAnswer(type, 3));
        const rapidjson::Value& services = ListOf(json);
        ASSERT_EQ(services.Size(), 3u);
        for (rapidjson::SizeType i = 0; i < 3; ++i) {
            ExpectMembers(services[i], kServiceMembers, "entry " + std::to_string(i));
            EXPECT_EQ(services[i]["srvType"]["srvType"].GetString(), type);
            // The index counts from 0 and the codes from 1, hence the added 1: entry 0 carries
            // code number 1.
            EXPECT_EQ(services[i]["srvCode"].GetString(),
                      vemira::sandbox::LargeServiceCode(type, static_cast<int>(i) + 1));
        }
    }
    EXPECT_EQ(ListOf(ParseJson(vemira::sandbox::MakeServicesAnswer("99", 0))).Size(), 0u);
}

// ---------------------------------------------------------------------------------------
// Start and stop

TEST(SandboxStartTest, FailsWithAReasonWhenItCannotServe) {
    // This server holds a port for the "port in use" case and is asked again at the end, to show
    // that failed starts did not disturb it.
    SandboxServer first(DefaultOptions());
    std::string error;
    ASSERT_TRUE(first.Start(0, error)) << error;

    struct Case {
        const char* problem;
        // A plain function pointer is enough, as the lambdas capture nothing and convert to it.
        void (*change)(SandboxOptions&);
        bool takenPort;
    };
    const Case cases[] = {
        {"port in use", [](SandboxOptions&) {}, true},
        {"missing certificate", [](SandboxOptions& o) { o.certFile = "/nonexistent/server.pem"; }, false},
        {"key of another certificate",
         [](SandboxOptions& o) { o.keyFile = std::string(VEMIRA_CERT_DIR) + "/expired.key"; }, false},
        {"missing data", [](SandboxOptions& o) { o.dataDir = "/nonexistent"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.problem);
        SandboxOptions options = DefaultOptions();
        c.change(options);
        SandboxServer second(options);
        std::string reason;
        // Cases other than the first use port 0, so the port cannot be what makes them fail. Each
        // changes one option, and the start must both return false and fill in a reason.
        EXPECT_FALSE(second.Start(c.takenPort ? first.Port() : 0, reason));
        EXPECT_FALSE(reason.empty());
    }
    // The first server is untouched by the failed attempts.
    EXPECT_EQ(Get(first.Port(), "/api/ws-prescription-type").status, 200);
}

TEST(SandboxStartTest, StopsAndStartsAgain) {
    SandboxServer server(DefaultOptions());
    std::string error;
    ASSERT_TRUE(server.Start(0, error)) << error;
    // A second start is refused while the server runs, and the refusal leaves it running for the
    // Stop that follows.
    EXPECT_FALSE(server.Start(0, error)) << "started twice";
    server.Stop();
    // Stopping a stopped server must do nothing, so the second call is part of the test. After the
    // restart the port is read again, since port 0 may give a different number.
    server.Stop();
    ASSERT_TRUE(server.Start(0, error)) << error;
    EXPECT_EQ(Get(server.Port(), "/api/ws-par-taref").status, 200);
}

// Runs vemira-sandbox with `arguments`, its standard output on a pipe.
struct Program {
    // -1 stands for no child to wait for or kill: the state before a start, after a failed start
    // and after Wait. Tests check that it is above 0 before using the program.
    pid_t pid = -1;
    FILE* output = nullptr;

    explicit Program(std::vector<std::string> arguments) {
        // The vector is taken by value because argv needs writable strings. The program path has
        // to go in before the pointers are collected, since inserting later would move the strings
        // they refer to.
        arguments.insert(arguments.begin(), VEMIRA_SANDBOX_PATH);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        // The argument array has to end with a null pointer, as exec expects.
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, standard output becomes the pipe's write end and the read end is closed.
        // Standard error goes to /dev/null so that messages from the expected failures do not mix
        // with the test output.
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number and leaves `pid` unspecified on failure, so it is
        // set back to -1.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // The parent must give up its copy of the write end. Otherwise the pipe would stay open
        // after the child exits, and ReadLine would wait forever for an end that never comes.
        close(pipeEnds[1]);
        output = fdopen(pipeEnds[0], "r");
    }
    ~Program() {
        // A test that stops early leaves its child running, so it is killed here and then reaped,
        // which keeps it from lingering as a zombie.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr) fclose(output);
    }

    std::string ReadLine() {
        std::string line;
        // `c` is an int so that EOF stays distinct from the byte 0xFF. The call blocks until a
        // newline or the end of the output, and returns an empty string both for an empty line and
        // at the end.
        for (int c = fgetc(output); c != EOF && c != '\n'; c = fgetc(output)) line.push_back(static_cast<char>(c));
        return line;
    }

    // The exit status, or -1 when the program did not exit by itself.
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        // Once reaped, the process id may be given to another process, so it is cleared to keep
        // the destructor from killing a stranger.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST(SandboxProgramTest, AnnouncesItsPortServesAndStopsOnSigterm) {
    Program program({"--port", "0"});
    ASSERT_GT(program.pid, 0);
    const std::string line = program.ReadLine();
    const std::string prefix = "listening on https://localhost:";
    // Searching backwards from position 0 can match only at the start, so this tests that the line
    // begins with the prefix.
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::stoi(line.substr(prefix.size()));
    ASSERT_GT(port, 0);

    const Answer answer = Get(port, "/api/ws-prescription-type");
    EXPECT_EQ(answer.status, 200);
    EXPECT_GE(ListOf(ParseJson(answer.body)).Size(), 5u);

    // A process killed by the signal's default action would make Wait return -1. Exit status 0
    // shows that the program handled SIGTERM and ended by itself.
    ASSERT_EQ(kill(program.pid, SIGTERM), 0);
    EXPECT_EQ(program.Wait(), 0);
    // This read comes after Wait: with the child gone the pipe is at its end, so the call returns
    // at once instead of blocking on a running server.
    EXPECT_EQ(program.ReadLine(), "") << "only one line is printed";
}

TEST(SandboxProgramTest, ExitsWith2OnBadUsageAnd1WhenItCannotStart) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
    };
    // Status 2 is for arguments that cannot be used: a port that is not a number or is above
    // 65535, an option without its value, an unknown option, a negative count. Status 1 is for
    // valid arguments with which the server cannot start; those cases use port 0, so a busy port
    // cannot be the cause.
    const Case cases[] = {
        {{"--port", "http"}, 2},
        {{"--port", "70000"}, 2},
        {{"--port"}, 2},
        {{"--colour", "red"}, 2},
        {{"--large-count", "-5"}, 2},
        {{"--port", "0", "--cert", "/nonexistent.pem"}, 1},
        {{"--port", "0", "--data", "/nonexistent"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        Program program(c.arguments);
        ASSERT_GT(program.pid, 0);
        // The announcement must not appear when no server is listening. The read returns once the
        // program exits and closes its output, so Wait has little left to wait for.
        EXPECT_EQ(program.ReadLine(), "");
        EXPECT_EQ(program.Wait(), c.exitCode);
    }
}

}  // namespace
