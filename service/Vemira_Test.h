// The service client of Test_Vemira: the records exchanged with the insurer's
// electronic-prescription service, the HTTPS transport with its exchange log, the six
// prescription submissions and the six reference-list fetchers.
//
// Text is UTF-8 std::string. No operation throws: every failure comes back as an error
// text, which callers pass in empty and which is written only on failure.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vemira {

using Integer = std::int32_t;
using Text = std::string;

// ---------------------------------------------------------------------------------------
// Request records. Field names are the service's keys letter for letter.

struct TPrescTypeRef {
    Integer prescTypeId = 0;
};
struct TSrvTypeRef {
    Text srvType;
};
struct TSrvId {
    TSrvTypeRef srvType;
    Text srvCode;
};
struct TParTarefGrpRef {
    Text parGrpCode;
};
struct TParaclinicSrvId {
    TSrvTypeRef srvType;
    Text srvCode;
    TParTarefGrpRef parTarefGrp;
};
struct TTimesAdayRef {
    Integer drugAmntId = 0;
};
struct TDrugInstructionRef {
    Integer drugInstId = 0;
};

struct TDrugListLine {
    TSrvId srvId;
    Integer srvQty = 0;
    TTimesAdayRef timesAday;
    Text arepeat;  // travels as "repeat"
    TDrugInstructionRef drugInstruction;
};
struct TParaclinicLine {
    TParaclinicSrvId srvId;
    Integer srvQty = 0;
};
struct TServiceLine {
    TSrvId srvId;
    Integer srvQty = 0;
};
struct TDentistServiceLine {
    TSrvId srvId;
    Integer srvQty = 0;
    Integer isDentalService = 0;
    Integer isPayabl = 0;
};

// The ten fields every request record begins with.
struct TPrescriptionHead {
    Text patient;
    Text mobile;
    TPrescTypeRef prescType;
    Text prescDate;
    Text expireDate;
    Text docId;
    Text docMobileNo;
    Text docNationalCode;
    Text comments;
    Text creatorType;
};

template <class Line>
struct TPrescriptionWithLines : TPrescriptionHead {
    using LineType = Line;
    std::vector<Line> noteDetailEprscs;
};

struct TPrescriptionAsVisitIN : TPrescriptionHead {};
struct TPrescriptionAsDrugListIN : TPrescriptionWithLines<TDrugListLine> {};
struct TPrescriptionAsParaclinicIN : TPrescriptionWithLines<TParaclinicLine> {};
struct TPrescriptionAsServiceIN : TPrescriptionWithLines<TServiceLine> {};
struct TPrescriptionAsVisitAndServiceIN : TPrescriptionWithLines<TServiceLine> {};
struct TPrescriptionAsDentistServiceIN : TPrescriptionWithLines<TDentistServiceLine> {};

// The service's verdict on a submission ("complemantary_Msg" is the service's spelling).
struct TOutPutWebServie {
    Text error_Msg;
    Text error_Code;
    Text complemantary_Msg;
    Text head_EPRSC_ID;
};

// ---------------------------------------------------------------------------------------
// Reference-list records: one `list` of items, in the order the service sent them.

template <class Item>
struct TReferenceList {
    using ItemType = Item;
    std::vector<Item> list;
};

struct TGetPrescriptionTypeItem {
    Integer prescTypeId = 0;
    Text prescTypeCode;
    Text prescTypeDesc;
};
struct TGetsrvTypeItem {
    Text srvType;
    Text srvTypeDes;
    Text status;
    Text statusstDate;
    Text custType;
};
struct TGetsrvCodeItem {
    Integer srvId = 0;
    TGetsrvTypeItem srvType;
    Text srvCode;
    Text srvName;
    Text srvBimSw;
    Text srvSex;
    Integer srvPrice = 0;
    Text srvPriceDate;
    Text doseCode;
    Text parTarefGrp;
    Text status;
    Text statusstDate;
    Text bGType;
    Text gSrvCode;
    Text agreementFlag;
    Text isDeleted;
    Text visible;
    Text dentalServiceType;
    Text wsSrvCode;
    Text srvCodeComplete;
};
struct TGetparGrpCodeItem {
    Text parGrpCode;
    Text parGrpDesc;
    Text parGrpRem;
    Text status;
    Text statusstDate;  // read from the key "statusStDate"
};
struct TGetdrugAmntIdItem {
    Text drugAmntId;  // text here, unlike drugInstId
    Text drugAmntCode;
    Text drugAmntSumry;
    Text drugAmntLatin;
    Text drugAmntConcept;
    Text visibled;
};
struct TGetdrugInstIdItem {
    Integer drugInstId = 0;
    Text drugInstCode;
    Text drugInstSumry;
    Text drugInstLatin;
    Text drugInstConcept;
    Text visibled;
};

struct TGetPrescriptionTypeOut : TReferenceList<TGetPrescriptionTypeItem> {};
struct TGetsrvTypeOut : TReferenceList<TGetsrvTypeItem> {};
struct TGetsrvCodeOut : TReferenceList<TGetsrvCodeItem> {};
struct TGetparGrpCodeOut : TReferenceList<TGetparGrpCodeItem> {};
struct TGetdrugAmntIdOut : TReferenceList<TGetdrugAmntIdItem> {};
struct TGetdrugInstIdOut : TReferenceList<TGetdrugInstIdItem> {};

// ---------------------------------------------------------------------------------------
// Transport and exchange log.

// POSTs `body` to the submit endpoint. On success returns true and sets `answer` to the
// answer body, pretty-printed; on failure returns false and sets `error`.
// With `saveLog` the request and the answer are left in "PostInput.txt" and
// "PostOutput.txt" beside the program. When the answer arrived but its log file could not
// be written, returns false with `error` naming the file and `answer` set all the same.
bool PostToService(Text& answer, Text& error, const Text& body, bool saveLog);

// GETs `address` immediately followed by `query`; otherwise as PostToService, with the
// log files "GetInput.txt" (the address requested) and "GetOutput.txt".
bool GetFromService(const Text& address, const Text& query, Text& answer, Text& error,
                    bool saveLog);

// Pretty-prints one JSON value in the exchange log's layout. Returns false with `error`
// set when `json` is not exactly one JSON value.
bool FormatPayload(std::string_view json, Text& formatted, Text& error);

// FormatPayload for a body that went to or came from the service (an answer, a journalled
// exchange): also refused, with `error` saying so, when its arrays and objects nest deeper
// than 256 levels. A file given to `vemira format` is bounded by its layout's size alone.
bool FormatExchangedPayload(std::string_view json, Text& formatted, Text& error);

// Extends `query` by one parameter: "/?name=value" when the trimmed query is empty,
// else "&name=value". Name and value are percent-encoded (RFC 3986 unreserved kept).
void AddQueryParam(Text& query, const Text& name, const Text& value);

// The base address every endpoint lies under (no trailing "/").
Text ServiceBaseAddress();

// Fails every exchange in flight at once, and every exchange started afterwards, with the
// error text "the exchange was cancelled" ("the exchange was cancelled after the submission
// was sent: the service may have registered it" for a POST whose body went out), until ResumeExchanges(). A program that is closing calls it so that none of
// its threads waits on the service for a time limit. Safe to call from any thread.
void CancelExchanges();
void ResumeExchanges();

// The cancel of one piece of work's exchanges (a list load that nobody will see any more):
// the thread doing the work holds a CancellableExchanges scope for it, and any thread may
// Cancel it. Its exchanges in flight then fail at once, and later ones at their start,
// with "the exchange was cancelled"; other threads' exchanges go on.
class ExchangeCanceller {
public:
    void Cancel();
    bool Cancelled() const { return cancelled_.load(); }

private:
    std::atomic<bool> cancelled_{false};
};

// For its life, the exchanges of the calling thread can be cancelled by `canceller`, which
// must outlive it.
class CancellableExchanges {
public:
    explicit CancellableExchanges(ExchangeCanceller& canceller);
    ~CancellableExchanges();
    CancellableExchanges(const CancellableExchanges&) = delete;
    CancellableExchanges& operator=(const CancellableExchanges&) = delete;

private:
    ExchangeCanceller* previous_;
};

// ---------------------------------------------------------------------------------------
// Submissions. Each builds the prescription document of its kind, posts it and reads the
// service's answer. An empty `error` afterwards means an answer arrived and was read; the
// service's own verdict is in the returned record. When the verdict was read but the
// answer's log file could not be written, the record holds the verdict all the same (the
// prescription is registered) and `error` names the log file.

TOutPutWebServie PrescriptionAsVisit(Text& error, TPrescriptionAsVisitIN request, bool saveLog);
TOutPutWebServie PrescriptionAsDrugList(Text& error, TPrescriptionAsDrugListIN request,
                                        bool saveLog);
TOutPutWebServie PrescriptionAsParaclinic(Text& error, TPrescriptionAsParaclinicIN request,
                                          bool saveLog);
TOutPutWebServie PrescriptionAsService(Text& error, TPrescriptionAsServiceIN request,
                                       bool saveLog);
TOutPutWebServie PrescriptionAsVisitAndService(Text& error,
                                               TPrescriptionAsVisitAndServiceIN request,
                                               bool saveLog);
TOutPutWebServie PrescriptionAsDentistService(Text& error, TPrescriptionAsDentistServiceIN request,
                                              bool saveLog);

// ---------------------------------------------------------------------------------------
// Reference lists. On failure `error` is set and the list is empty.

TGetPrescriptionTypeOut GetPrescriptionType(Text& error, bool saveLog);
TGetsrvTypeOut GetsrvType(Text& error, bool saveLog);
TGetsrvCodeOut GetsrvCode(Text& error, const Text& srvType, bool saveLog);
TGetparGrpCodeOut GetparGrpCode(Text& error, bool saveLog);
TGetdrugAmntIdOut GetdrugAmntId(Text& error, bool saveLog);
TGetdrugInstIdOut GetdrugInstId(Text& error, bool saveLog);

// ---------------------------------------------------------------------------------------
// Helpers shared with the console and the command line.

// Converts an operator's text to a 32-bit whole number: leading blanks skipped, an
// optional sign, decimal digits and nothing after them. False when the text holds none.
bool TextToInteger(std::string_view text, Integer& value);

// Decimal text of an Integer: digits without leading zeros, "-" for negative values.
Text IntegerToText(Integer value);

}  // namespace vemira
