// The records exchanged with the insurer's electronic-prescription service: the six
// requests, the service's verdict on a submission, and the reference lists.
#pragma once

#include <vector>

#include "service/base/text.h"

namespace vemira {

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

}  // namespace vemira
