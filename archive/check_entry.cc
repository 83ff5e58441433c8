// The data of one entry, read from the archive file and checked.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "archive/archive.h"

namespace {
// The entry's compressed bytes: from datap, as many as its compressed size.
struct EntryBytes {
    FileHandle fh;
    int64_t position, left;
};

long read_entry_bytes(void *context, uint8_t *to, long count) {
    EntryBytes &e = *static_cast<EntryBytes *>(context);
    if (e.left <= 0) return 0;
    if (count > e.left) count = static_cast<long>(e.left);
    if (fs_seek(e.fh, e.position, FS_SET) < 0) return -1;
    long n = fs_read(e.fh, to, count);
    if (n > 0) {
        e.position += n;
        e.left -= n;
    }
    return n;
}
}  // namespace

DataResult check_entry(FileHandle fh, const HeaderInfo &h, Decoder &decoder, const DataSink *out, int64_t *read) {
    EntryBytes bytes = {fh, h.datap, h.arc_size};
    DataSource in = {read_entry_bytes, &bytes};
    Method method = method_of(h.method_id, h.level, h.os_id);
    DataResult r = check_data(decoder, method, in, static_cast<uint64_t>(h.org_size), h.crc, out);
    if (read) *read = bytes.position - h.datap;
    fs_seek(fh, h.nextp, FS_SET);  // where the walk goes on
    return r;
}

DataResult check_entry_once(EntryChecks &checks, FileHandle fh, const HeaderInfo &h, Decoder &decoder, int64_t *read) {
    Method method = method_of(h.method_id, h.level, h.os_id);
    std::vector<EntryChecks::Kept> &kept = checks.kept;
    auto at = std::lower_bound(kept.begin(), kept.end(), h.startp,
                               [](const EntryChecks::Kept &k, int64_t p) { return k.startp < p; });
    if (at != kept.end() && at->startp == h.startp && at->datap == h.datap && at->arc_size == h.arc_size &&
        at->org_size == h.org_size && at->stored_crc == h.crc && at->method == method) {
        DataResult r;
        r.check = static_cast<DataCheck>(at->check);
        r.crc = at->crc;
        r.produced = at->produced;
        r.used = at->used;
        r.commands_left = at->commands_left;
        if (at->detail) snprintf(r.detail, sizeof r.detail, "%s", checks.details.c_str() + at->detail - 1);
        if (read) *read = at->read;
        fs_seek(fh, h.nextp, FS_SET);  // as check_entry leaves it
        return r;
    }
    int64_t taken = 0;
    DataResult r = check_entry(fh, h, decoder, nullptr, &taken);
    if (read) *read = taken;
    if ((kept.empty() || kept.back().startp < h.startp) && kept.size() < EntryChecks::CHECKS_KEPT) {
        EntryChecks::Kept k = {h.startp, h.datap, h.arc_size, h.org_size, r.produced, r.used, taken,
                               r.commands_left, 0, h.crc, r.crc, static_cast<uint8_t>(method),
                               static_cast<uint8_t>(r.check)};
        if (r.detail[0]) {
            k.detail = static_cast<uint32_t>(checks.details.size() + 1);
            checks.details.append(r.detail, strlen(r.detail) + 1);
        }
        kept.push_back(k);
    }
    return r;
}

int64_t unused_bytes(const HeaderInfo &h, const DataResult &check) {
    if (h.org_size == 0) return h.arc_size > 0 ? h.arc_size : 0;
    if (check.check != DATA_OK && check.check != DATA_CRC) return 0;
    int64_t used = static_cast<int64_t>(check.used);
    return h.arc_size > used ? h.arc_size - used : 0;
}

bool size_unexplained(const HeaderInfo &h, const DataResult &check) {
    if (h.org_size == 0) return h.arc_size > 0;
    return unused_bytes(h, check) > UNUSED_BYTES_WRITTEN || (check.check == DATA_OK && check.commands_left > 0);
}
