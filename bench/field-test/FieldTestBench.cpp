// 100,000 metric reports of carrier-sim's whole scenario (LTE, GSM, UMTS, mobility
// management, bearers and the SIM's files: every handled metric ID) through Morquist's
// decoder into its metric store (the records' table-driven reader, the dictionary forms, the conversions,
// the timestamp texts and the diagnostic lines), beside the baseline in the same run:
// libprotobuf's generated classes parse the same payloads and their fields are copied into
// the same dictionaries with the same conversions, timestamp texts and lines. The goal: the
// decoder costs at most 1.5 times the baseline (compare the medians; run with
// --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true for paired rounds).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <optional>

#include "apps/Morquist/metrics/MetricValidator.h"
#include "apps/Morquist/records/LteRecords.h"
#include "apps/Morquist/records/GsmRecords.h"
#include "cellular_gsm.pb.h"
#include "cellular_lte.pb.h"
#include "cellular_nas.pb.h"
#include "cellular_umts.pb.h"
#include "apps/Morquist/records/NasRecords.h"
#include "apps/Morquist/records/UmtsRecords.h"
#include "tools/carrier-sim/Modem.h"

namespace {

namespace w = morquist::wire;
namespace r = morquist::records;
using platform::Array;
using platform::Data;
using platform::Dictionary;
using platform::Value;

// Both benchmarks replay this many reports in one iteration, so the iteration time divided by
// 100,000 is the cost of a report: 200 ms would mean 2 microseconds each.
constexpr std::size_t kReports = 100000;

// The list is built on the first call and shared by both benchmarks, so they decode identical
// reports in identical order. Each benchmark calls this before its timed loop, which keeps the
// building out of the measurement.
const std::vector<Dictionary>& reports() {
  static const std::vector<Dictionary> all = [] {
    std::vector<Dictionary> out;
    // The size is tested between rounds here and inside a round below. At least the SIM payload is
    // appended per round, so the list grows on each pass and the loop ends.
    for (int round = 0; out.size() < kReports; ++round) {
      // Every round with the SIM's files too, so that each of the 30 handled IDs plays.
      auto payloads = carriersim::scenarioRound(round);
      payloads.push_back(carriersim::simFiles(round));
      for (const auto& p : payloads) {
        // This cuts the last round short so that the list holds exactly kReports entries. It
        // leaves the inner loop, and the outer condition then stops the rounds.
        if (out.size() == kReports) break;
        Dictionary d;
        // These key names are the contract with the decoders: Baseline::decode() reads the metric
        // ID and the payload under exactly these strings. It does not look at the profile ID.
        d.set("kKeyMetricID", Value(p.metricID));
        d.set("kKeyPayload", Value(Data(p.bytes.begin(), p.bytes.end())));
        d.set("kKeyProfileID", Value(std::int64_t{0}));
        out.push_back(std::move(d));
      }
    }
    return out;
  }();
  return all;
}

// Both sides write their diagnostic lines to this one stream. The text is still formatted and
// flushed, and so still costs time, but no disk or terminal speed enters the result. The
// function-local static opens the device once, on first use.
std::ofstream& sink() {
  static std::ofstream s("/dev/null");
  return s;
}

// ---- The baseline: generated classes, copied by hand -------------------------------------

std::string enumName(const r::RecordDescriptor& d, std::uint32_t number, std::int32_t value) {
  // The baseline takes enum texts from the record descriptors, so its dictionaries carry the same
  // names as the decoder's. The number must be that of a field in this descriptor which has an
  // enum table, because the index and the table pointer are used directly.
  return d.fields[static_cast<std::size_t>(d.indexOf(number))].enums->nameOf(value);
}

// Copies one optional field under its own name and leaves the key out when the message lacks the
// field. It expects a message m and a dictionary d in scope; COPY(mcc) becomes if (m.has_mcc())
// d.set("mcc", Value(m.mcc())). The semicolon is part of the macro, so uses can be chained on a
// line without one. Fields stored as enum names, as bytes, or under a key spelled unlike the
// accessor have to be written out by hand.
#define COPY(f) \
  if (m.has_##f()) d.set(#f, Value(m.f()));
// The same for nested messages, from n into e. Loops over repeated fields must therefore name
// their element n and their dictionary e to use it.
#define NCOPY(f) \
  if (n.has_##f()) e.set(#f, Value(n.f()));

// Stands in for the metric store on the baseline side. decode() builds a raw dictionary per
// report, logs it, derives converted records from it where the metric has them, and finally keeps
// the dictionary as a page. The object lives through a whole benchmark run, so a report replaces
// what an earlier report of the same metric left behind.
struct Baseline {
  // The latest dictionary of each metric, at a fixed slot per metric ID: 0 to 10 for LTE, 16 to 21
  // for GSM, 22 to 28 for UMTS, 29 to 33 for mobility and bearers, 34 for the SIM's files. A
  // payload that fails to parse returns before the assignment, so its slot keeps the previous
  // page.
  std::optional<Dictionary> pages[40];
  morquist::Common common;
  morquist::GSM gsm;
  morquist::UMTS umts;
  morquist::LTE lte;
  // Turns a bandwidth code from 0 to 5 into the value shown to the user, for example 3 into 10.0.
  // bandwidth() is its reader and copes with codes that are not listed.
  std::map<std::int32_t, float> bandwidths{{0, 1.4f}, {1, 3.0f}, {2, 5.0f}, {3, 10.0f}, {4, 15.0f}, {5, 20.0f}};

  // std::endl flushes after the line, so a write to the sink is part of the measured cost of a
  // report.
  void line(const char* prefix, const Dictionary& d) { sink() << prefix << Value(d).description() << std::endl; }
  // The store hides the subscriber's identities in its lines; so does the baseline.
  void privateLine(const char* prefix, const Dictionary& d, std::initializer_list<const char*> hidden) {
    // The masking is done on a copy, because the caller goes on to store d as a page with the real
    // values in it.
    Dictionary shown = d;
    // Testing for the key first keeps a field that was absent from the message absent from the
    // line too; set() alone would add a "<private>" entry for it.
    for (const char* key : hidden)
      if (shown.contains(key)) shown.set(key, Value("<private>"));
    line(prefix, shown);
  }
  // Generated classes hand out bytes fields as std::string. Converting to Data makes the
  // dictionary hold binary data instead of text, which also decides how the value is described in
  // a line.
  static Value bytes(const std::string& b) { return Value(Data(b.begin(), b.end())); }
  template <typename Area>
  static Dictionary area(const Area& a, const char* codeKey) {
    // One function serves the different area messages: the accessors that the type offers choose
    // the branch at compile time, so a branch calling a missing accessor is never instantiated.
    Dictionary e;
    if (a.has_encoded_plmn()) e.set("encoded_plmn", bytes(a.encoded_plmn()));
    // The order of the tests matters. The type with a rac also has a lac, so testing for lac first
    // would match it and drop its rac. In the rac branch the keys are fixed and codeKey is not
    // used; a type with none of the three accessors yields just its encoded_plmn.
    if constexpr (requires { a.tac(); }) {
      if (a.has_tac()) e.set(codeKey, Value(a.tac()));
    } else if constexpr (requires { a.rac(); }) {
      if (a.has_lac()) e.set("lac", Value(a.lac()));
      if (a.has_rac()) e.set("rac", Value(a.rac()));
    } else if constexpr (requires { a.lac(); }) {
      if (a.has_lac()) e.set(codeKey, Value(a.lac()));
    }
    return e;
  }
  template <typename List>
  static void areas(Dictionary& d, const char* key, const List& list, const char* codeKey) {
    // The list is collected first so that an empty one leaves no key in d, the same rule the other
    // nested lists in decode() follow.
    Array out;
    for (const auto& a : list) out.emplace_back(area(a, codeKey));
    if (!out.empty()) d.set(key, Value(std::move(out)));
  }
  // Uses the store's own conversion, so both sides pay the same price for a timestamp text.
  // Callers that compute it before testing has_timestamp() get the text of the field's default
  // value when the message carries none.
  Value stamp(std::uint64_t ms) { return Value(morquist::MetricValidator::convertTimestamp(static_cast<double>(ms))); }
  // Replaces a raw code that the caller has already copied into e. Code 3 becomes 10.0, while an
  // unlisted code such as 7 finds nothing and stays in e as 7.
  void bandwidth(Dictionary& e, const char* key, std::uint32_t code) {
    auto found = bandwidths.find(static_cast<std::int32_t>(code));
    if (found != bandwidths.end()) e.set(key, Value(found->second));
  }

  template <typename Message>
  bool parse(Message& m, const Data& payload) {
    // ParseFromArray takes its length as an int, hence the cast. It returns false for malformed
    // input, and decode() then gives up on the report before touching any page or record list.
    return m.ParseFromArray(payload.data(), static_cast<int>(payload.size()));
  }

  // Returns true for a handled and parsed metric, false for an unknown ID or a payload that does
  // not parse. The cases share an order that has to be kept: fill d with raw values, log it,
  // derive the converted records, then move d into its page. Logging after the conversions would
  // change the text, and reading d after the move would find it emptied.
  bool decode(const Dictionary& report) {
    const std::int64_t id = report["kKeyMetricID"].int64Value();
    // This binds to the payload inside the report without copying it, so the report must outlive
    // the call. It must also hold a Data value under this key, as those from reports() do.
    const Data& payload = *report["kKeyPayload"].asData();
    char hex[32];
    // Upper-case hex without a prefix, padded with blanks to two places, so 0x3C40C2 prints as
    // 3C40C2. A 64-bit value needs at most 16 digits and the terminator, well within the 32 bytes.
    std::snprintf(hex, sizeof hex, "%2llX", static_cast<unsigned long long>(id));
    sink() << "Metric ID in Hex = " << hex << std::endl;
    switch (id) {
      case 0x3C40C2: {
        w::KCellularLteScellInfo m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_phy_cell_id()) d.set("phy_cell_id", Value(m.phy_cell_id()));
        if (m.has_dl_freq()) d.set("dl_freq", Value(m.dl_freq()));
        if (m.has_ul_freq()) d.set("ul_freq", Value(m.ul_freq()));
        // Both bandwidths are halved and truncated to an int before logging, so 100 is logged and
        // stored as 50, and 25 as 12. Unlike the neighbour and carrier lists below, this page has
        // no separate raw and converted form.
        if (m.has_dl_bw()) d.set("dl_bw", Value(static_cast<int>(m.dl_bw() / 2)));
        if (m.has_ul_bw()) d.set("ul_bw", Value(static_cast<int>(m.ul_bw() / 2)));
        if (m.has_cell_id()) d.set("cell_id", Value(m.cell_id()));
        if (m.has_freq_band_ind()) d.set("freq_band_ind", Value(m.freq_band_ind()));
        if (m.has_tracking_area_code()) d.set("tracking_area_code", Value(m.tracking_area_code()));
        if (m.has_num_mnc_digits()) d.set("num_mnc_digits", Value(m.num_mnc_digits()));
        if (m.has_sel_plmn_mcc()) d.set("sel_plmn_mcc", Value(m.sel_plmn_mcc()));
        if (m.has_sel_plmn_mnc()) d.set("sel_plmn_mnc", Value(m.sel_plmn_mnc()));
        if (m.has_tdd_sf_assignment()) d.set("tdd_sf_assignment", Value(m.tdd_sf_assignment()));
        if (m.has_tdd_ssf_patterns()) d.set("tdd_ssf_patterns", Value(m.tdd_ssf_patterns()));
        line("Current Serving Cell Info is ", d);
        pages[0] = std::move(d);
        break;
      }
      case 0x3C4E04: {
        w::KCellularLteRrcState m;
        if (!parse(m, payload)) return false;
        // The literals passed to enumName() are field numbers in this descriptor. They must follow
        // the record definition if that ever changes, since the compiler can't connect them to the
        // accessors beside them.
        const auto& rd = r::KCellularLteRrcState::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_state()) d.set("state", Value(enumName(rd, 2, m.state())));
        if (m.has_prev_state()) d.set("prev_state", Value(enumName(rd, 3, m.prev_state())));
        if (m.has_prev_state_dur_ms()) d.set("prev_state_dur_ms", Value(m.prev_state_dur_ms()));
        if (m.has_cause()) d.set("cause", Value(enumName(rd, 5, m.cause())));
        line("Current RRC state is ", d);
        pages[1] = std::move(d);
        break;
      }
      case 0x3C4E18: {
        w::KCellularLteCdrxConfig m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_cell_status()) d.set("cell_status", Value(m.cell_status()));
        if (m.has_on_duration_ms()) d.set("on_duration_ms", Value(m.on_duration_ms()));
        if (m.has_drx_inactivity_ms()) d.set("drx_inactivity_ms", Value(m.drx_inactivity_ms()));
        if (m.has_drx_retx_timer_ms()) d.set("drx_retx_timer_ms", Value(m.drx_retx_timer_ms()));
        if (m.has_long_drx_cycle_ms()) d.set("long_drx_cycle_ms", Value(m.long_drx_cycle_ms()));
        if (m.has_short_drx_cycle_ms()) d.set("short_drx_cycle_ms", Value(m.short_drx_cycle_ms()));
        if (m.has_drx_short_cycle_num()) d.set("drx_short_cycle_num", Value(m.drx_short_cycle_num()));
        // The number belongs to the field and not to its place in this sequence: rrc_state is
        // field 12 although it is the ninth key copied here.
        if (m.has_rrc_state()) d.set("rrc_state", Value(enumName(r::KCellularLteCdrxConfig::classDescriptor(), 12, m.rrc_state())));
        if (m.has_cdrx_config_status()) d.set("cdrx_config_status", Value(m.cdrx_config_status()));
        if (m.has_transmission_mode()) d.set("transmission_mode", Value(m.transmission_mode()));
        line("Current CDRX Config is ", d);
        pages[2] = std::move(d);
        break;
      }
      case 0x3C4F6A: {
        w::KCellularLteRsrpRsrqSinr m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        // The page of this metric keeps the timestamp as a plain number. The readable text goes
        // into the converted records further down, where stamp() is called per sample.
        if (m.has_timestamp()) d.set("timestamp", Value(static_cast<unsigned long long>(m.timestamp())));
        if (m.has_last_x_seconds()) d.set("last_x_seconds", Value(m.last_x_seconds()));
        if (m.has_num_samples()) d.set("num_samples", Value(m.num_samples()));
        Array inst;
        for (const auto& s : m.inst_values()) {
          Dictionary e;
          if (s.has_phy_cell_id()) e.set("phy_cell_id", Value(s.phy_cell_id()));
          if (s.has_rsrp0()) e.set("rsrp0", Value(s.rsrp0()));
          if (s.has_rsrq0()) e.set("rsrq0", Value(s.rsrq0()));
          if (s.has_sinr0()) e.set("sinr0", Value(s.sinr0()));
          if (s.has_sinr1()) e.set("sinr1", Value(s.sinr1()));
          inst.emplace_back(std::move(e));
        }
        // The array is copied into d instead of moved, because the conversion loop below starts
        // from the same raw dictionaries.
        if (!inst.empty()) d.set("inst_values", Value(inst));
        line("Received RSRP RSRQ SINR is : ", d);
        // The list is emptied even when the report brings no samples, so old readings do not
        // outlive a newer, empty report. The CA status case and the GSM and UMTS cases do the
        // opposite and keep their old list.
        lte.RsrpRsrqSinr.clear();
        for (int i = 0; i < m.inst_values_size(); ++i) {
          const auto& s = m.inst_values(i);
          // Index i addresses the same sample in the message and in inst, because the loop above
          // appended exactly one dictionary per sample in order. An entry skipped there would
          // shift all later pairs.
          Dictionary e = *inst[static_cast<std::size_t>(i)].asDictionary();
          // SINR arrives in steps of one half: a raw 25 becomes 12.5. The presence test stops an
          // absent field from appearing as 0.0. The copy e is changed, so the page keeps the raw
          // 25.
          if (s.has_sinr0()) e.set("sinr0", Value(static_cast<float>(s.sinr0()) * 0.5f));
          if (s.has_sinr1()) e.set("sinr1", Value(static_cast<float>(s.sinr1()) * 0.5f));
          e.set("timestamp", stamp(m.timestamp()));
          lte.RsrpRsrqSinr.push_back(std::move(e));
        }
        pages[3] = std::move(d);
        break;
      }
      case 0x3CD302: {
        w::KCellularLteTxPower m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        // Converted once and reused by the page and all records of this report. The page takes it
        // only if the field is present, whereas the records below take it in either case.
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array list;
        for (const auto& p : m.tx_power_info()) {
          Dictionary e;
          if (p.has_pucch_tx_power()) e.set("pucch_tx_power", Value(p.pucch_tx_power()));
          if (p.has_pusch_tx_power()) e.set("pusch_tx_power", Value(p.pusch_tx_power()));
          if (p.has_subframe_index()) e.set("subframe_index", Value(p.subframe_index()));
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("tx_power_info", Value(list));
        line("Received LTE Tx Power is ", d);
        lte.TxPower.clear();
        // The powers need no unit conversion, so a record is the raw dictionary plus the report's
        // timestamp.
        for (const Value& e : list) {
          Dictionary c = *e.asDictionary();
          c.set("timestamp", when);
          lte.TxPower.push_back(std::move(c));
        }
        pages[4] = std::move(d);
        break;
      }
      case 0x3CD30B: {
        w::KCellularLteComponentCarrierInfo m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_pcc_earfcn()) d.set("pcc_earfcn", Value(m.pcc_earfcn()));
        if (m.has_scc0_earfcn()) d.set("scc0_earfcn", Value(m.scc0_earfcn()));
        if (m.has_scc1_earfcn()) d.set("scc1_earfcn", Value(m.scc1_earfcn()));
        if (m.has_pcc_bandwidth()) d.set("pcc_bandwidth", Value(m.pcc_bandwidth()));
        if (m.has_scc0_bandwidth()) d.set("scc0_bandwidth", Value(m.scc0_bandwidth()));
        if (m.has_scc1_bandwidth()) d.set("scc1_bandwidth", Value(m.scc1_bandwidth()));
        line("Received Component Carrier info is ", d);
        pages[5] = std::move(d);
        break;
      }
      case 0x3CD30E: {
        w::KCellularLteSelReselCellInfo m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        // Stored as a number for the log line and the page; the text version is written straight
        // into the record below.
        if (m.has_timestamp()) d.set("timestamp", Value(static_cast<unsigned long long>(m.timestamp())));
        // The band list is built in two forms in one pass: an array for the log line, and a text
        // such as "[1, 3, 20]" that replaces it after logging. A report without bands gives an
        // empty array and "[]", since this key is set without an emptiness test.
        std::string bands = "[";
        Array bandValues;
        for (int i = 0; i < m.multi_band_info_size(); ++i) {
          bands += (i ? ", " : "") + std::to_string(m.multi_band_info(i));
          bandValues.emplace_back(Value(m.multi_band_info(i)));
        }
        bands += "]";
        d.set("multi_band_info", Value(std::move(bandValues)));
        if (m.has_ims_emergency_support()) d.set("ims_emergency_support", Value(m.ims_emergency_support()));
        // Generated C++ accessors are all lower case while these keys keep their capitals. COPY()
        // would produce the wrong key for them, which is why they are spelled out.
        if (m.has_qrxlevmin()) d.set("QRxLevMin", Value(m.qrxlevmin()));
        if (m.has_qqualmin()) d.set("QQualMin", Value(m.qqualmin()));
        if (m.has_q_hyst()) d.set("Q_hyst", Value(m.q_hyst()));
        if (m.has_s_non_intra_search_p()) d.set("S_non_intra_search_P", Value(m.s_non_intra_search_p()));
        if (m.has_s_intra_search_p()) d.set("S_intra_search_P", Value(m.s_intra_search_p()));
        if (m.has_thresh_serving_lowp()) d.set("Thresh_serving_lowP", Value(m.thresh_serving_lowp()));
        if (m.has_thresh_serving_lowq()) d.set("Thresh_serving_lowQ", Value(m.thresh_serving_lowq()));
        if (m.has_priority_operating_freq()) d.set("priority_operating_freq", Value(m.priority_operating_freq()));
        Array nbrs;
        const auto& nd = r::NbrEutra::classDescriptor();
        for (const auto& n : m.nbr_eutra()) {
          Dictionary e;
          if (n.has_earfcn()) e.set("earfcn", Value(n.earfcn()));
          if (n.has_q_rxlev_min()) e.set("Q_rxlev_min", Value(n.q_rxlev_min()));
          if (n.has_dl_bw()) e.set("dl_bw", Value(n.dl_bw()));
          if (n.has_priority()) e.set("priority", Value(n.priority()));
          if (n.has_frame_type()) e.set("frame_type", Value(enumName(nd, 12, n.frame_type())));
          if (n.has_band()) e.set("band", Value(n.band()));
          nbrs.emplace_back(std::move(e));
        }
        if (!nbrs.empty()) d.set("nbr_eutra", Value(nbrs));
        line("Received LTE Cell Resel Info is ", d);
        // Has to come after the log line, which shows the array, and before the loop below, which
        // copies the value found under this key into the record.
        d.set("multi_band_info", Value(bands));
        sink() << bands << std::endl;
        // The record has a fixed set of keys and this loop walks those, not the keys of d. A key
        // missing from the report is blanked, so no value of an earlier report survives, and a key
        // of d that the record does not know, such as nbr_eutra, is not added by the loop.
        for (auto& [key, value] : lte.SelReselCellInfo) {
          const Value* v = d.find(key);
          value = v ? *v : Value("");
        }
        // The loop has just copied the numeric timestamp out of d, so it is replaced by its text
        // here. The neighbour records below read it back from the record and therefore depend on
        // this line having run.
        if (m.has_timestamp()) lte.SelReselCellInfo.set("timestamp", stamp(m.timestamp()));
        lte.EutraNbrs.clear();
        for (int i = 0; i < m.nbr_eutra_size(); ++i) {
          Dictionary e = *nbrs[static_cast<std::size_t>(i)].asDictionary();
          // Only the record's copy gets the converted bandwidth. The nbr_eutra entries in d,
          // already logged, keep the raw code.
          if (m.nbr_eutra(i).has_dl_bw()) bandwidth(e, "dl_bw", m.nbr_eutra(i).dl_bw());
          e.set("timestamp", lte.SelReselCellInfo["timestamp"]);
          lte.EutraNbrs.push_back(std::move(e));
        }
        pages[6] = std::move(d);
        break;
      }
      case 0x3CD30F: {
        w::KCellularLteNbrEutraCellMeas m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array list;
        for (const auto& n : m.meas_nbr_eutra()) {
          Dictionary e;
          if (n.has_nbr_earfcn()) e.set("nbr_earfcn", Value(n.nbr_earfcn()));
          if (n.has_nbr_phys_cell_id()) e.set("nbr_phys_cell_id", Value(n.nbr_phys_cell_id()));
          if (n.has_freq_band_ind()) e.set("freq_band_ind", Value(n.freq_band_ind()));
          if (n.has_nbr_rsrp()) e.set("nbr_rsrp", Value(n.nbr_rsrp()));
          if (n.has_nbr_rsrq()) e.set("nbr_rsrq", Value(n.nbr_rsrq()));
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("meas_nbr_eutra", Value(list));
        line("Received LTE IRAT Meas is ", d);
        lte.EutraNbrsMeas.clear();
        for (int i = 0; i < m.meas_nbr_eutra_size(); ++i) {
          const auto& n = m.meas_nbr_eutra(i);
          Dictionary e = *list[static_cast<std::size_t>(i)].asDictionary();
          // A raw 60 becomes -80. Widening to a signed 64-bit integer before subtracting keeps the
          // result negative even if the field is unsigned, where 60 - 140 would otherwise wrap
          // round.
          if (n.has_nbr_rsrp()) e.set("nbr_rsrp", Value(static_cast<std::int64_t>(n.nbr_rsrp()) - 140));
          // Half steps above -19.5: a raw 20 gives 20 * 0.5 - 19.5 = -9.5.
          if (n.has_nbr_rsrq()) e.set("nbr_rsrq", Value(static_cast<float>(n.nbr_rsrq()) * 0.5f - 19.5f));
          e.set("timestamp", when);
          lte.EutraNbrsMeas.push_back(std::move(e));
        }
        pages[7] = std::move(d);
        break;
      }
      case 0x3CD310: {
        w::KCellularLteNbrInterRatCellMeas m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array utra, geran;
        for (const auto& u : m.meas_nbr_utra()) {
          Dictionary e;
          if (u.has_uarfcn()) e.set("uarfcn", Value(u.uarfcn()));
          if (u.has_psc()) e.set("psc", Value(u.psc()));
          if (u.has_rscp()) e.set("rscp", Value(u.rscp()));
          if (u.has_ecno()) e.set("ecno", Value(u.ecno()));
          utra.emplace_back(std::move(e));
        }
        for (const auto& g : m.meas_nbr_geran()) {
          Dictionary e;
          if (g.has_arfcn()) e.set("arfcn", Value(g.arfcn()));
          if (g.has_bsic()) e.set("bsic", Value(g.bsic()));
          if (g.has_rxlev()) e.set("rxlev", Value(g.rxlev()));
          geran.emplace_back(std::move(e));
        }
        if (!utra.empty()) d.set("meas_nbr_utra", Value(utra));
        if (!geran.empty()) d.set("meas_nbr_geran", Value(geran));
        line("Received LTE InterRat Meas Info is ", d);
        // Both record lists are emptied whichever of the two the report fills, so a report with
        // GERAN neighbours alone also removes the UTRA ones.
        lte.UtraNbrsMeas.clear();
        for (int i = 0; i < m.meas_nbr_utra_size(); ++i) {
          const auto& u = m.meas_nbr_utra(i);
          Dictionary e = *utra[static_cast<std::size_t>(i)].asDictionary();
          // A raw rscp of 40 becomes -76, and in the next line a raw ecno of 30 becomes 30 * 0.5 -
          // 24.5 = -9.5. The cast comes first for the same reason as with nbr_rsrp above.
          if (u.has_rscp()) e.set("rscp", Value(static_cast<std::int64_t>(u.rscp()) - 116));
          if (u.has_ecno()) e.set("ecno", Value(static_cast<float>(u.ecno()) * 0.5f - 24.5f));
          e.set("timestamp", when);
          lte.UtraNbrsMeas.push_back(std::move(e));
        }
        lte.GeraNbrsMeas.clear();
        for (int i = 0; i < m.meas_nbr_geran_size(); ++i) {
          Dictionary e = *geran[static_cast<std::size_t>(i)].asDictionary();
          // A raw rxlev of 50 becomes -60 in the record, while the page keeps 50.
          if (m.meas_nbr_geran(i).has_rxlev()) e.set("rxlev", Value(static_cast<std::int64_t>(m.meas_nbr_geran(i).rxlev()) - 110));
          e.set("timestamp", when);
          lte.GeraNbrsMeas.push_back(std::move(e));
        }
        pages[8] = std::move(d);
        break;
      }
      case 0x3CD313: {
        w::KCellularLteCarrierAggregationStatus m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        const auto& sd = r::SecondaryComponentCarrier::classDescriptor();
        Array list;
        for (const auto& s : m.scc_list()) {
          Dictionary e;
          if (s.has_index()) e.set("index", Value(s.index()));
          if (s.has_state()) e.set("state", Value(enumName(sd, 2, s.state())));
          if (s.has_pci()) e.set("pci", Value(s.pci()));
          if (s.has_dl_earfcn()) e.set("dl_earfcn", Value(s.dl_earfcn()));
          if (s.has_dl_rf_band()) e.set("dl_rf_band", Value(s.dl_rf_band()));
          if (s.has_dl_bandwidth()) e.set("dl_bandwidth", Value(s.dl_bandwidth()));
          // The field itself is called has_uplink, so its presence test is has_has_uplink() and
          // has_uplink() returns its value. Dropping the doubled prefix would still compile but
          // would omit the key whenever the value is false.
          if (s.has_has_uplink()) e.set("has_uplink", Value(s.has_uplink()));
          if (s.has_rsrp()) e.set("rsrp", Value(s.rsrp()));
          if (s.has_rsrq()) e.set("rsrq", Value(s.rsrq()));
          if (s.has_snr()) e.set("snr", Value(s.snr()));
          if (s.has_rssi()) e.set("rssi", Value(s.rssi()));
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("scc_list", Value(list));
        line("Received CA Status Dict is ", d);
        // An empty carrier list leaves the previous CAStatusList in place. This is the one LTE
        // list handled so; the others here are cleared without a test.
        if (!list.empty()) {
          lte.CAStatusList.clear();
          for (int i = 0; i < m.scc_list_size(); ++i) {
            const auto& s = m.scc_list(i);
            Dictionary e = *list[static_cast<std::size_t>(i)].asDictionary();
            // These values arrive in hundredths. rsrp and rssi are divided as integers and
            // truncate towards zero, so -9550 becomes -95, whereas rsrq is divided as a float and
            // keeps its fraction: -1050 becomes -10.5. snr is left as it came.
            if (s.has_rsrp()) e.set("rsrp", Value(static_cast<std::int64_t>(s.rsrp()) / 100));
            if (s.has_rsrq()) e.set("rsrq", Value(static_cast<float>(s.rsrq()) / 100.0f));
            if (s.has_rssi()) e.set("rssi", Value(static_cast<std::int64_t>(s.rssi()) / 100));
            if (s.has_dl_bandwidth()) bandwidth(e, "dl_bandwidth", s.dl_bandwidth());
            e.set("timestamp", when);
            lte.CAStatusList.push_back(std::move(e));
          }
        }
        pages[9] = std::move(d);
        break;
      }
      case 0x3CD317: {
        w::KCellularLteSecondaryCellMeasurements m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array list;
        for (const auto& s : m.scc_rx_measurement()) {
          Dictionary e;
          if (s.has_index()) e.set("index", Value(s.index()));
          if (s.has_rsrp()) e.set("rsrp", Value(s.rsrp()));
          if (s.has_rsrq()) e.set("rsrq", Value(s.rsrq()));
          if (s.has_snr()) e.set("snr", Value(s.snr()));
          if (s.has_rssi()) e.set("rssi", Value(s.rssi()));
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("scc_rx_measurement", Value(list));
        line("Received Secondary Cell Measurement Dict is ", d);
        // Uses the same hundredths as the carrier list above, but clears its records even if the
        // report has no measurements.
        lte.SecondaryCellMeasList.clear();
        for (int i = 0; i < m.scc_rx_measurement_size(); ++i) {
          const auto& s = m.scc_rx_measurement(i);
          Dictionary e = *list[static_cast<std::size_t>(i)].asDictionary();
          if (s.has_rsrp()) e.set("rsrp", Value(static_cast<std::int64_t>(s.rsrp()) / 100));
          if (s.has_rsrq()) e.set("rsrq", Value(static_cast<float>(s.rsrq()) / 100.0f));
          if (s.has_rssi()) e.set("rssi", Value(static_cast<std::int64_t>(s.rssi()) / 100));
          e.set("timestamp", when);
          lte.SecondaryCellMeasList.push_back(std::move(e));
        }
        pages[10] = std::move(d);
        break;
      }
      case 0x3C2E0C: {
        w::KCellularGsmScellInfo m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularGsmScellInfo::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        // Runs of COPY() cover the plain fields. The band and the state interrupt them because
        // they are stored as enum names and not as numbers.
        COPY(mcc) COPY(mnc) COPY(lac) COPY(cell_id)
        if (m.has_gsm_band()) d.set("gsm_band", Value(enumName(rd, 8, m.gsm_band())));
        COPY(arfcn) COPY(bsic)
        if (m.has_state()) d.set("state", Value(enumName(rd, 11, m.state())));
        COPY(num_mnc_digits)
        line("Received GSM Serving Cell Info ", d);
        pages[16] = std::move(d);
        break;
      }
      case 0x3CD001: {
        w::KCellularGsmIdleConfig m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        // In this metric gsm_band is copied as it stands, unlike in the serving cell metric above,
        // where it is turned into a name.
        COPY(arfcn_bcch) COPY(mcc) COPY(mnc) COPY(lac) COPY(ci) COPY(bsic) COPY(dtx_from_bs) COPY(radio_link_timeout)
        COPY(multib_rep) COPY(gsm_band) COPY(access_tech) COPY(type_of_cur_chan) COPY(ms_txpwr) COPY(rx_acc_min) COPY(cbq)
        COPY(cba) COPY(c2_valid) COPY(cr_offset) COPY(tmp_offset) COPY(penalty_t) COPY(t3212) COPY(acc) COPY(bs_pa_mfrms)
        COPY(cs_pagemode) COPY(max_retrans_cs) COPY(emerg_call_allowed) COPY(attach_allowed) COPY(half_rate_supported)
        COPY(si_7_8_broadcast) COPY(cbch_supported) COPY(reest_allowed) COPY(ecsc) COPY(si_2_ter_needed)
        line("Received GSM Idle Config Info is ", d);
        pages[17] = std::move(d);
        break;
      }
      case 0x3CD002: {
        w::KCellularGsmIdleScellMeasurement m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        // idle_rxlev_dBm follows by hand because its key has a capital B that the generated
        // accessor does not.
        COPY(scell_arfcn) COPY(simplified_l1_state) COPY(current_antenna)
        if (m.has_idle_rxlev_dbm()) d.set("idle_rxlev_dBm", Value(m.idle_rxlev_dbm()));
        line("Received GSM Idle Serving Cell Meas Info is ", d);
        pages[18] = std::move(d);
        break;
      }
      case 0x3CD003: {
        w::KCellularGsmCsRfMeasurement m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(scell_arfcn) COPY(simplified_l1_state) COPY(current_antenna)
        Array powers;
        for (std::int32_t p : m.cs_tx_pwr()) powers.emplace_back(p);
        // Set even when the message has no powers, so this key is present with an empty array. The
        // lists of nested messages, by contrast, leave their key out when empty.
        d.set("cs_tx_pwr", Value(std::move(powers)));
        COPY(cs_rxlev_sub) COPY(cs_rxqual_sub) COPY(scell_band)
        line("Received GSM Connected Serving Cell Meas Info is ", d);
        pages[19] = std::move(d);
        break;
      }
      case 0x3CD00C: {
        w::KCellularGsmGprsConfig m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(gprs_sup) COPY(rac) COPY(sp_pg_cy) COPY(nco) COPY(nom) COPY(cr_hyst) COPY(acc_thr) COPY(ext_upl_tbf_supported)
        COPY(priority_class) COPY(cell_bar_access_2)
        line("Received GSM GPRS Config Info is ", d);
        pages[20] = std::move(d);
        break;
      }
      case 0x3CD009: {
        w::KCellularGsmGrrEventMeasCr m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array gera, utra, eutra;
        for (const auto& n : m.gsm_ncell_meas()) {
          Dictionary e;
          NCOPY(mcc) NCOPY(mnc) NCOPY(lac) NCOPY(ci) NCOPY(bsic) NCOPY(arfcn) NCOPY(rxlev)
          gera.emplace_back(std::move(e));
        }
        for (const auto& n : m.umts_ncell_meas()) {
          Dictionary e;
          NCOPY(cell_type) NCOPY(cpich_sc) NCOPY(dl_uarfcn) NCOPY(cpich_rscp) NCOPY(cpich_ecn0)
          utra.emplace_back(std::move(e));
        }
        for (const auto& n : m.lte_ncell_meas()) {
          Dictionary e;
          NCOPY(physical_cell_id) NCOPY(bandwidth) NCOPY(rsrp) NCOPY(earfcn) NCOPY(rsrq)
          eutra.emplace_back(std::move(e));
        }
        if (!gera.empty()) d.set("gsm_ncell_meas", Value(gera));
        if (!utra.empty()) d.set("umts_ncell_meas", Value(utra));
        if (!eutra.empty()) d.set("lte_ncell_meas", Value(eutra));
        line("Received GSM Nbr Cell Meas Info is ", d);
        // Turns one raw neighbour list into records. An empty list returns early and keeps the
        // records of an earlier report; otherwise they are replaced. The converter works on a
        // copy, so the page keeps raw values, and a timestamp is added only if the message had
        // one, where the LTE cases add it regardless.
        auto rebuild = [&](const Array& from, morquist::RecordList& to, auto convert) {
          if (from.empty()) return;
          to.clear();
          for (const Value& v : from) {
            Dictionary e = *v.asDictionary();
            convert(e);
            if (m.has_timestamp()) e.set("timestamp", when);
            to.push_back(std::move(e));
          }
        };
        // The converters work on dictionaries and not on the message, so find() takes the place of
        // the has_ test: an absent key stays absent. The new value is computed before set()
        // replaces the one that v points to. Here a raw 50 becomes -60.
        rebuild(gera, gsm.geraNbrMeas, [](Dictionary& e) {
          if (const Value* v = e.find("rxlev")) e.set("rxlev", Value(v->int64Value() - 110));
        });
        rebuild(utra, gsm.utraNbrMeas, [](Dictionary& e) {
          // The same scales as for the neighbours seen from LTE, under other key names: cpich_rscp
          // 40 becomes -76 and cpich_ecn0 30 becomes -9.5.
          if (const Value* v = e.find("cpich_rscp")) e.set("cpich_rscp", Value(v->int64Value() - 116));
          if (const Value* v = e.find("cpich_ecn0")) e.set("cpich_ecn0", Value(static_cast<float>(v->int64Value()) * 0.5f - 24.5f));
        });
        rebuild(eutra, gsm.eUtraNbrMeas, [](Dictionary& e) {
          // A raw rsrp of 60 becomes -80 and a raw rsrq of 20 becomes -9.5, matching the LTE
          // neighbour measurements.
          if (const Value* v = e.find("rsrp")) e.set("rsrp", Value(v->int64Value() - 140));
          if (const Value* v = e.find("rsrq")) e.set("rsrq", Value(static_cast<float>(v->int64Value()) * 0.5f - 19.5f));
        });
        pages[21] = std::move(d);
        break;
      }
      case 0x3C300C: {
        w::KCellularWcdmaCellInfo m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularWcdmaCellInfo::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(mcc) COPY(mnc) COPY(lac) COPY(cell_id)
        if (m.has_wcdma_band()) d.set("wcdma_band", Value(enumName(rd, 8, m.wcdma_band())));
        // hspa comes after this run by hand, again because its number is turned into a name,
        // through field 14 of the descriptor.
        COPY(dl_uarfcn) COPY(psc) COPY(num_mnc_digits)
        if (m.has_hspa()) d.set("hspa", Value(enumName(rd, 14, m.hspa())));
        line("Received UMTS Serving Cell Info is ", d);
        pages[22] = std::move(d);
        break;
      }
      case 0x3CD112: {
        w::KCellularWcdmaRrcConnectionState m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularWcdmaRrcConnectionState::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_state()) d.set("state", Value(enumName(rd, 2, m.state())));
        if (m.has_establishment_cause()) d.set("establishment_cause", Value(enumName(rd, 3, m.establishment_cause())));
        if (m.has_release_cause()) d.set("release_cause", Value(enumName(rd, 4, m.release_cause())));
        line("Received UMTS RRC Connection State is ", d);
        pages[23] = std::move(d);
        break;
      }
      case 0x3CD113: {
        w::KCellularWcdmaRrcConfiguration m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(drx_cycle_length_ms) COPY(is_mimo_configured) COPY(is_dc_configured)
        line("Received UMTS RRC Configuration is ", d);
        pages[24] = std::move(d);
        break;
      }
      case 0x3CD102: {
        w::KCellularWcdmaScellMeasurement m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(connected_mode)
        Array rx;
        for (const auto& n : m.rx_info()) {
          Dictionary e;
          NCOPY(rssi) NCOPY(rsrp_range) NCOPY(rsrq_range) NCOPY(snr)
          rx.emplace_back(std::move(e));
        }
        if (!rx.empty()) d.set("rx_info", Value(rx));
        line("Received UMTS Serving Cell Meas is ", d);
        // A report without receiver entries leaves the previous ones standing. Otherwise each
        // entry is completed with the report-wide timestamp and mode, both read from d, so this
        // has to finish before d is moved into its page.
        if (!rx.empty()) {
          umts.rXInfo.clear();
          for (const Value& v : rx) {
            Dictionary e = *v.asDictionary();
            if (const Value* t = d.find("timestamp")) e.set("timestamp", *t);
            if (const Value* c = d.find("connected_mode")) e.set("connected_mode", *c);
            umts.rXInfo.push_back(std::move(e));
          }
        }
        pages[25] = std::move(d);
        break;
      }
      case 0x3CD103: {
        w::KCellularWcdmaTxPower m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        Array list;
        for (const auto& n : m.tx_power_info()) {
          Dictionary e;
          NCOPY(pucch_tx_power) NCOPY(pusch_tx_power) NCOPY(subframe_index)
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("tx_power_info", Value(list));
        line("Received Tx Power is ", d);
        // Unlike the LTE transmit power case, an empty list does not clear the earlier records
        // here.
        if (!list.empty()) {
          umts.TxPower.clear();
          for (const Value& v : list) {
            Dictionary e = *v.asDictionary();
            if (const Value* t = d.find("timestamp")) e.set("timestamp", *t);
            umts.TxPower.push_back(std::move(e));
          }
        }
        pages[26] = std::move(d);
        break;
      }
      case 0x3CD104: {
        w::KCellularWcdmaSelReselCellInfo m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularWcdmaSelReselCellInfo::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        COPY(hsdpa_capable) COPY(edch_capable)
        if (m.has_duplex_mode()) d.set("duplex_mode", Value(enumName(rd, 4, m.duplex_mode())));
        Array bands;
        for (std::uint32_t b : m.multi_band_info()) bands.emplace_back(b);
        // The array is stored for the log line first; the text form built below replaces it under
        // the same key afterwards.
        d.set("multi_band_info", Value(bands));
        COPY(ims_emergency_support) COPY(cell_barred) COPY(fach_meas_occ_info_present) COPY(s_rxlev) COPY(s_qual)
        COPY(s_intrasearch) COPY(s_intersearch) COPY(s_search_rat) COPY(s_cell_prio)
        Array eutra, utra, gera;
        for (const auto& n : m.eutra_prio_info()) {
          Dictionary e;
          NCOPY(earfcn) NCOPY(prio)
          eutra.emplace_back(std::move(e));
        }
        for (const auto& n : m.utra_prio_info()) {
          Dictionary e;
          NCOPY(uarfcn) NCOPY(prio)
          utra.emplace_back(std::move(e));
        }
        for (const auto& n : m.gsm_prio_info()) {
          Dictionary e;
          NCOPY(arfcn) NCOPY(prio)
          gera.emplace_back(std::move(e));
        }
        if (!eutra.empty()) d.set("eutra_prio_info", Value(eutra));
        if (!utra.empty()) d.set("utra_prio_info", Value(utra));
        if (!gera.empty()) d.set("gsm_prio_info", Value(gera));
        line("Received UMTS Cell Resel Info is ", d);
        std::string text = "[";
        // The opening bracket makes the length 1, so a longer text means that a number is already
        // in it and a separator is due. Bands 1 and 8 give "[1, 8]", and no bands give "[]".
        for (std::uint32_t b : m.multi_band_info()) text += (text.size() > 1 ? ", " : "") + std::to_string(b);
        text += "]";
        d.set("multi_band_info", Value(text));
        sink() << text << std::endl;
        // As in the LTE reselection case, the record's own keys decide what is taken over, and
        // those the report lacks are blanked.
        for (auto& [key, value] : umts.SelReselCellInfo) {
          const Value* v = d.find(key);
          value = v ? *v : Value("");
        }
        // Must be read after the loop above has refreshed the record, or the neighbours would
        // carry the previous report's time. The timestamp in d is already text in this case, so no
        // second conversion is needed.
        const Value when = umts.SelReselCellInfo["timestamp"];
        // Keeps the old neighbours when the new list is empty. The priorities need no conversion,
        // so a record is the raw entry plus the shared timestamp.
        auto fill = [&](const Array& from, morquist::RecordList& to) {
          if (from.empty()) return;
          to.clear();
          for (const Value& v : from) {
            Dictionary e = *v.asDictionary();
            e.set("timestamp", when);
            to.push_back(std::move(e));
          }
        };
        fill(eutra, umts.eUtraNbrs);
        fill(utra, umts.utraNbrs);
        fill(gera, umts.geraNbrs);
        pages[27] = std::move(d);
        break;
      }
      case 0x3CD105: {
        w::KCellularWcdmaNbrCellMeas m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        const Value when = stamp(m.timestamp());
        if (m.has_timestamp()) d.set("timestamp", when);
        Array utra, gera, eutra;
        for (const auto& n : m.meas_utra_result()) {
          Dictionary e;
          NCOPY(uarfcn) NCOPY(band) NCOPY(psc) NCOPY(ecno) NCOPY(rscp)
          utra.emplace_back(std::move(e));
        }
        for (const auto& n : m.meas_gsm_result()) {
          Dictionary e;
          NCOPY(arfcn) NCOPY(bsic) NCOPY(rxlev)
          gera.emplace_back(std::move(e));
        }
        for (const auto& n : m.meas_lte_result()) {
          Dictionary e;
          NCOPY(earfcn) NCOPY(phy_cell_id) NCOPY(eutra_band) NCOPY(rsrp) NCOPY(rsrq)
          eutra.emplace_back(std::move(e));
        }
        if (!utra.empty()) d.set("meas_utra_result", Value(utra));
        if (!gera.empty()) d.set("meas_gsm_result", Value(gera));
        if (!eutra.empty()) d.set("meas_lte_result", Value(eutra));
        line("Received UMTS InterRat Meas Info is ", d);
        // Has the same rules as its GSM namesake: an empty list keeps the old records, conversion
        // happens on copies, and the timestamp is added only if present. It is repeated because it
        // captures this case's m and when.
        auto rebuild = [&](const Array& from, morquist::RecordList& to, auto convert) {
          if (from.empty()) return;
          to.clear();
          for (const Value& v : from) {
            Dictionary e = *v.asDictionary();
            convert(e);
            if (m.has_timestamp()) e.set("timestamp", when);
            to.push_back(std::move(e));
          }
        };
        // With the same offsets as before, rscp 40 becomes -76 and ecno 30 becomes -9.5. The band,
        // psc and uarfcn pass through unchanged.
        rebuild(utra, umts.utraNbrMeas, [](Dictionary& e) {
          if (const Value* v = e.find("rscp")) e.set("rscp", Value(v->int64Value() - 116));
          if (const Value* v = e.find("ecno")) e.set("ecno", Value(static_cast<float>(v->int64Value()) * 0.5f - 24.5f));
        });
        rebuild(gera, umts.geraNbrMeas, [](Dictionary& e) {
          if (const Value* v = e.find("rxlev")) e.set("rxlev", Value(v->int64Value() - 110));
        });
        rebuild(eutra, umts.eUtraNbrMeas, [](Dictionary& e) {
          if (const Value* v = e.find("rsrp")) e.set("rsrp", Value(v->int64Value() - 140));
          if (const Value* v = e.find("rsrq")) e.set("rsrq", Value(static_cast<float>(v->int64Value()) * 0.5f - 19.5f));
        });
        pages[28] = std::move(d);
        break;
      }
      case 0x3C0013: {
        w::KCellularSimCardFiles m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        // Two lists grow side by side: files holds the real contents for the page and the records,
        // shown holds the masked ones for the log line.
        Array files, shown;
        for (const auto& n : m.ef_list()) {
          Dictionary e;
          NCOPY(ef_id)
          if (n.has_content()) e.set("content", bytes(n.content()));
          // The masked copy has to be taken before e is moved into files at the end of the loop
          // body.
          Dictionary hidden = e;
          if (hidden.contains("content")) hidden.set("content", Value("<private>"));
          shown.emplace_back(std::move(hidden));
          files.emplace_back(std::move(e));
        }
        if (!files.empty()) d.set("ef_list", Value(files));
        // A whole second dictionary is built for logging. privateLine() masks top-level keys and
        // would not reach the contents nested in ef_list.
        Dictionary logged = d;
        if (!shown.empty()) logged.set("ef_list", Value(std::move(shown)));
        line("Received SIM Card File Info is ", logged);
        // A report without files keeps the earlier contents. These records are the plain file
        // entries, without the timestamp that most other records carry.
        if (!files.empty()) {
          common.simContents.clear();
          for (const Value& v : files) common.simContents.push_back(*v.asDictionary());
        }
        pages[34] = std::move(d);
        break;
      }
      case 0x3CD509: {
        w::KCellularMmCommonInfo m;
        if (!parse(m, payload)) return false;
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_imsi()) d.set("imsi", bytes(m.imsi()));
        areas(d, "eplmn_list", m.eplmn_list(), "");
        // The caller supplies the key for the area code, lac for location areas and tac for
        // tracking areas, while the element's type decides inside area() which accessor is read.
        areas(d, "roaming_flai_list", m.roaming_flai_list(), "lac");
        areas(d, "reg_prov_flai_list", m.reg_prov_flai_list(), "lac");
        areas(d, "roaming_ftai_list", m.roaming_ftai_list(), "tac");
        areas(d, "reg_prov_ftai_list", m.reg_prov_ftai_list(), "tac");
        // The imsi is masked in the line only; the page stored next keeps the real bytes.
        privateLine("Received MM Common Info Dict is : ", d, {"imsi"});
        pages[29] = std::move(d);
        break;
      }
      case 0x3CD50A: {
        w::KCellularMmContext m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularMmContext::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_reg_status()) d.set("reg_status", Value(enumName(rd, 2, m.reg_status())));
        if (m.has_update_status()) d.set("update_status", Value(enumName(rd, 3, m.update_status())));
        // The area becomes a nested dictionary under a single key, whereas the EMM case below
        // flattens its areas to text.
        if (m.has_lai()) d.set("lai", Value(area(m.lai(), "lac")));
        COPY(tmsi) COPY(t3212_dur_s)
        if (m.has_proc_failure_cause()) d.set("proc_failure_cause", Value(enumName(rd, 7, m.proc_failure_cause())));
        if (m.has_reject_cause()) d.set("reject_cause", Value(enumName(rd, 8, m.reject_cause())));
        COPY(is_combined_proc)
        privateLine("Received MM Context Info is ", d, {"tmsi"});
        pages[30] = std::move(d);
        break;
      }
      case 0x3CD50B: {
        w::KCellularGmmContext m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularGmmContext::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_reg_status()) d.set("reg_status", Value(enumName(rd, 2, m.reg_status())));
        if (m.has_update_status()) d.set("update_status", Value(enumName(rd, 3, m.update_status())));
        if (m.has_rai()) d.set("rai", Value(area(m.rai(), "lac")));
        COPY(p_tmsi) COPY(t3312_dur_s)
        if (m.has_proc_failure_cause()) d.set("proc_failure_cause", Value(enumName(rd, 7, m.proc_failure_cause())));
        if (m.has_reject_cause()) d.set("reject_cause", Value(enumName(rd, 8, m.reject_cause())));
        if (m.has_reg_proc()) d.set("reg_proc", Value(enumName(rd, 9, m.reg_proc())));
        // The temporary identity is hidden in the line under the key that COPY() produced, so this
        // string has to match the field name exactly.
        privateLine("Received GMM Context Info is ", d, {"p_tmsi"});
        pages[31] = std::move(d);
        break;
      }
      case 0x3CD50C: {
        w::KCellularEmmContext m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::KCellularEmmContext::classDescriptor();
        Dictionary d;
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        if (m.has_reg_status()) d.set("reg_status", Value(enumName(rd, 2, m.reg_status())));
        if (m.has_update_status()) d.set("update_status", Value(enumName(rd, 3, m.update_status())));
        if (m.has_ue_op_mode()) d.set("ue_op_mode", Value(enumName(rd, 4, m.ue_op_mode())));
        Array tais;
        for (const auto& a : m.tai_list()) tais.emplace_back(area(a, "tac"));
        // The page and the line get the list as one text made by the store's own nasText(), not as
        // an array. With no areas the key is left out.
        if (!tais.empty()) d.set("tai_list", Value(morquist::MetricValidator::nasText(Value(tais))));
        if (m.has_guti()) {
          // The name n is chosen so that NCOPY() can be used outside a loop. The three parts are
          // then joined into one text, which lets the line below hide the whole identity under the
          // single key guti.
          const auto& n = m.guti();
          Dictionary e;
          NCOPY(mmegi) NCOPY(mmec) NCOPY(m_tmsi)
          d.set("guti", Value(morquist::MetricValidator::nasText(Value(e))));
        }
        if (m.has_reject_cause()) d.set("reject_cause", Value(enumName(rd, 7, m.reject_cause())));
        if (m.has_reg_proc()) d.set("reg_proc", Value(enumName(rd, 8, m.reg_proc())));
        COPY(t3412_dur_s) COPY(is_ims_voice_supported) COPY(is_emerg_bearer_supported)
        privateLine("Received EMM Context is ", d, {"guti"});
        pages[32] = std::move(d);
        break;
      }
      case 0x3CD50D: {
        w::KCellularActivatedBearerContexts m;
        if (!parse(m, payload)) return false;
        const auto& rd = r::BearerContext::classDescriptor();
        Dictionary d;
        // The numeric timestamp is set first because the log line shows it that way. It is
        // exchanged for the text after logging and before the bearer records copy it.
        if (m.has_timestamp()) d.set("timestamp", Value(m.timestamp()));
        COPY(bearer_context_count)
        Array list, shown;
        for (const auto& n : m.bearer_contexts()) {
          Dictionary e;
          NCOPY(cid) NCOPY(nsapi)
          if (n.has_apn()) e.set("apn", Value(n.apn()));
          if (n.has_pdp_type()) e.set("pdp_type", Value(enumName(rd, 4, n.pdp_type())));
          if (n.has_pdp_addr()) e.set("pdp_addr", bytes(n.pdp_addr()));
          if (n.has_primary_dns_type()) e.set("primary_dns_type", Value(enumName(rd, 6, n.primary_dns_type())));
          if (n.has_primary_dns_addr()) e.set("primary_dns_addr", bytes(n.primary_dns_addr()));
          if (n.has_secondary_dns_type()) e.set("secondary_dns_type", Value(enumName(rd, 8, n.secondary_dns_type())));
          if (n.has_secondary_dns_addr()) e.set("secondary_dns_addr", bytes(n.secondary_dns_addr()));
          NCOPY(is_addr_irat_mobile)
          Dictionary hidden = e;
          // The access point name and the addresses are masked inside a copy of the bearer, for
          // keys that exist. The unmasked e goes to list, which feeds the page and the records.
          for (const char* key : {"apn", "pdp_addr", "primary_dns_addr", "secondary_dns_addr"})
            if (hidden.contains(key)) hidden.set(key, Value("<private>"));
          shown.emplace_back(std::move(hidden));
          list.emplace_back(std::move(e));
        }
        if (!list.empty()) d.set("bearer_contexts", Value(list));
        Dictionary logged = d;
        if (!shown.empty()) logged.set("bearer_contexts", Value(std::move(shown)));
        line("Received Bearer Context Info is ", logged);
        // Its place is fixed on both sides: after the log line, which needs the number, and before
        // the loop below, which copies the text into the records.
        if (m.has_timestamp()) d.set("timestamp", stamp(m.timestamp()));
        // An empty bearer list leaves activeBearer as the earlier report filled it.
        if (!list.empty()) {
          common.activeBearer.clear();
          for (const Value& v : list) {
            Dictionary e = *v.asDictionary();
            if (const Value* t = d.find("timestamp")) e.set("timestamp", *t);
            common.activeBearer.push_back(std::move(e));
          }
        }
        pages[33] = std::move(d);
        break;
      }
      default:
        // An unknown ID costs the hex line and this one, and changes no page or record.
        sink() << "I dont care for this Metric" << std::endl;
        return false;
    }
    // Reached through the break of a handled case; unknown IDs and parse failures have already
    // returned false.
    sink() << "Received Valid Metric" << std::endl;
    return true;
  }
};

// Measures the decoder under test. The store is created before the timed loop and kept across
// iterations, so its construction is not measured and later iterations work on an already filled
// store, as the baseline does.
void BM_MetricDecoderIntoTheStore(benchmark::State& state) {
  const auto& all = reports();
  // The store is given the same sink as the baseline, so writing the lines costs both sides the
  // same kind of output.
  auto store = morquist::MetricValidator::create(nullptr, &sink());
  for (auto _ : state) {
    for (const Dictionary& report : all) store->metricsDidUpdate(report);
  }
  // Reading a result from the store after the loop gives the decoded state a visible use, so the
  // compiler cannot treat it as unneeded.
  benchmark::DoNotOptimize(store->myLTE.CAStatusList.size());
  // Counting reports and not iterations makes the items-per-second figure a rate of reports,
  // directly comparable with the baseline's.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

// Runs the same reports through Baseline in the same way. Any change to the loop in one benchmark
// has to be made in the other, or the ratio between them loses its meaning.
void BM_Baseline_GeneratedClassesCopiedByHand(benchmark::State& state) {
  const auto& all = reports();
  Baseline baseline;
  for (auto _ : state) {
    for (const Dictionary& report : all) benchmark::DoNotOptimize(baseline.decode(report));
  }
  benchmark::DoNotOptimize(baseline.lte.CAStatusList.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}

// The two are registered next to each other with the same unit, so their medians can be divided
// directly: 300 ms here against 200 ms below would be exactly the 1.5 allowed.
BENCHMARK(BM_MetricDecoderIntoTheStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Baseline_GeneratedClassesCopiedByHand)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which also reads the --benchmark_ options for repetitions and interleaving.
BENCHMARK_MAIN();
