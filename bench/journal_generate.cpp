// journal_generate FILE COUNT: writes COUNT submissions into the journal FILE, each like a
// visit the console sends and the sandbox answers (distinct patients, comments and ids),
// for the journal's benchmarks. Not a benchmark itself: bench/run.sh does not run it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/journal/journal_store.h"

constexpr long kWrittenOneByOne = 100;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: journal_generate FILE COUNT\n");
        return 2;
    }
    const long count = std::atol(argv[2]);
    vemira::journal::Store store;
    std::string notice, error;
    if (!store.Open(argv[1], true, notice, error)) {
        std::fprintf(stderr, "error:%s\n", error.c_str());
        return 1;
    }
    const std::int64_t start = 1'780'000'000'000'000;
    std::vector<vemira::journal::Entry> batch;
    for (long i = 0; i < count; ++i) {
        vemira::journal::Entry e;
        e.startedUs = start + i * 1'000'000;
        e.durationUs = 2'800;
        e.timing = {300, 1'500, 2'600, 2'700};
        e.baseAddress = "https://localhost:8443";
        e.method = "POST";
        e.path = "/api/SendEpresc";
        e.kind = "visit";
        e.httpStatus = 200;
        const bool accepted = i % 7 != 0;
        const std::string patient = std::to_string(1'000'000'000 + (i * 7919) % 900'000'000);
        const std::string id = std::to_string(113'000'000'000 + i);
        e.request = R"({"patient":")" + patient + R"(","mobile":"0912)" + std::to_string(1'000'000 + i % 8'999'999) +
                    R"(","prescType":{"prescTypeId":)" + (accepted ? "3" : "99") +
                    R"(},"prescDate":"14000401","expireDate":"14000430","docId":"1111111111",)"
                    R"("docMobileNo":"09121111111","docNationalCode":"1111111111","comments":"note)" +
                    std::to_string(i) + R"(","creatorType":"4","noteDetailEprscs":[]})";
        e.answer = std::string(R"({"data":{"data":{"result":{"error_Msg":")") +
                   (accepted ? "نسخه با موفقیت ثبت شد" : "نوع نسخه نامعتبر است") + R"(","error_Code":")" +
                   (accepted ? "0" : "102") + R"(","complemantary_Msg":"","head_EPRSC_ID":")" + (accepted ? id : "") +
                   R"("},"resultCount":1,"accepted":)" + (accepted ? "true" : "false") +
                   R"(},"status":200,"message":"OK"},"timestamp":"2026-12-16T09:29:19Z","path":"/api/SendEpresc"})";
        e.verdict = vemira::TOutPutWebServie{accepted ? "نسخه با موفقیت ثبت شد" : "نوع نسخه نامعتبر است",
                                             accepted ? "0" : "102", "", accepted ? id : ""};
        vemira::journal::SetOutcome(e);
        batch.push_back(std::move(e));
        // The bulk in large transactions, then the write-ahead log emptied as a checkpoint
        // leaves it, then the newest entries one by one as programs write them: the journal
        // then holds in its log what a journal in use holds, not one bulk transaction.
        if (i + 1 == count - kWrittenOneByOne) {
            if (!store.Insert(batch, error) || !store.Database().Execute("PRAGMA wal_checkpoint(TRUNCATE)", error)) {
                std::fprintf(stderr, "error:%s\n", error.c_str());
                return 1;
            }
            batch.clear();
        } else if (batch.size() == 10'000 || i + 1 > count - kWrittenOneByOne) {
            if (!store.Insert(batch, error)) {
                std::fprintf(stderr, "error:%s\n", error.c_str());
                return 1;
            }
            batch.clear();
        }
    }
    return 0;
}
