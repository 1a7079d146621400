// The reference lists the sandbox serves, read once from sandbox/data/*.json, with each
// list answer built ahead so that a request only copies bytes out.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include <rapidjson/document.h>

namespace vemira::sandbox {

// The exact body served for a service type switched to a large list: `count` generated
// services (Persian names, about 500 bytes each) under `serviceType`, in the list frame.
std::string MakeServicesAnswer(const std::string& serviceType, int count);

// The service code of the generated service number `index` (1-based) of a large list.
std::string LargeServiceCode(const std::string& serviceType, int index);

class Catalog {
public:
    // Reads every list from `dataDir`. False with `error` set when a file is missing, is
    // not JSON or holds an entry without its key members.
    bool Load(const std::string& dataDir, std::string& error);

    // Serves MakeServicesAnswer(serviceType, count) for `serviceType` in place of its
    // list (the type need not be in the data) and accepts its generated codes.
    void UseLargeServiceType(const std::string& serviceType, int count);

    const std::string& PrescriptionTypesAnswer() const { return prescriptionTypesAnswer_; }
    const std::string& ServiceTypesAnswer() const { return serviceTypesAnswer_; }
    const std::string& ParaclinicGroupsAnswer() const { return paraclinicGroupsAnswer_; }
    const std::string& DrugAmountsAnswer() const { return drugAmountsAnswer_; }
    const std::string& DrugInstructionsAnswer() const { return drugInstructionsAnswer_; }
    // The services of one type; an empty list for a type the service does not know.
    const std::string& ServicesAnswer(std::string_view serviceType) const;

    // Look-ups for the submission checks. Ids are compared as decimal text.
    bool HasPrescriptionType(std::string_view id) const;
    bool HasServiceType(std::string_view serviceType) const;
    bool HasService(std::string_view serviceType, std::string_view serviceCode) const;
    bool HasParaclinicGroup(std::string_view code) const;
    bool HasDrugAmount(std::string_view id) const;
    bool HasDrugInstruction(std::string_view id) const;

private:
    using Keys = std::set<std::string, std::less<>>;

    bool LoadSimpleLists(const std::string& dataDir, rapidjson::Document& serviceTypes, std::string& error);
    bool LoadServices(const std::string& dataDir, const rapidjson::Document& serviceTypes, std::string& error);

    std::string prescriptionTypesAnswer_;
    std::string serviceTypesAnswer_;
    std::string paraclinicGroupsAnswer_;
    std::string drugAmountsAnswer_;
    std::string drugInstructionsAnswer_;
    std::string emptyListAnswer_;
    std::map<std::string, std::string, std::less<>> servicesAnswers_;

    Keys prescriptionTypeIds_;
    Keys serviceTypes_;
    std::map<std::string, std::unordered_set<std::string>, std::less<>> serviceCodes_;
    Keys paraclinicGroups_;
    Keys drugAmountIds_;
    Keys drugInstructionIds_;
};

}  // namespace vemira::sandbox
