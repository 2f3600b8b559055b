#include "tools/carrier-sim/Modem.h"

#include <algorithm>

#include "cellular_gsm.pb.h"
#include "cellular_lte.pb.h"
#include "cellular_nas.pb.h"
#include "cellular_umts.pb.h"

namespace carriersim {

namespace w = morquist::wire;

namespace {

// 2026-06-01 09:30:00 UTC: the invented start of a scenario played without the modem's clock
// (its benchmark and tests), a second a round.
constexpr std::uint64_t kStart = 1780306200000ull;

template <typename Message>
MetricPayload payload(std::int64_t id, const Message& m) {
  return MetricPayload{id, m.SerializeAsString()};
}

// A neighbour report as the modem writes it, the kinds interleaved entry by entry (the
// first of each kind, then the second of each...) where libprotobuf would group them: the
// concatenation of one-entry messages, each appending to its list.
MetricPayload interleavedUmtsNeighbours(const w::KCellularWcdmaNbrCellMeas& m) {
  w::KCellularWcdmaNbrCellMeas head;
  head.set_timestamp(m.timestamp());
  std::string out = head.SerializeAsString();
  const int longest = std::max({m.meas_utra_result_size(), m.meas_gsm_result_size(), m.meas_lte_result_size()});
  for (int i = 0; i < longest; ++i) {
    w::KCellularWcdmaNbrCellMeas one;
    if (i < m.meas_utra_result_size()) *one.add_meas_utra_result() = m.meas_utra_result(i);
    out += one.SerializeAsString();
    one.Clear();
    if (i < m.meas_gsm_result_size()) *one.add_meas_gsm_result() = m.meas_gsm_result(i);
    out += one.SerializeAsString();
    one.Clear();
    if (i < m.meas_lte_result_size()) *one.add_meas_lte_result() = m.meas_lte_result(i);
    out += one.SerializeAsString();
  }
  return MetricPayload{0x3CD105, out};
}

// The GSM layer the phone measures beside LTE: its serving cell and configuration, idle
// measurements on even rounds and a circuit-switched call's on odd ones, and neighbours of
// every technology, the UMTS ones only on even rounds.
void gsmRound(int round, std::uint64_t now, std::vector<MetricPayload>& out) {
  w::KCellularGsmScellInfo cell;
  cell.set_timestamp(now);
  cell.set_mcc(999);
  cell.set_mnc(42);
  cell.set_lac(0x2B01);
  cell.set_cell_id(40211);
  cell.set_gsm_band(47);
  cell.set_arfcn(62);
  cell.set_bsic(17);
  cell.set_state(round % 2 == 0 ? 2 : 1);
  cell.set_num_mnc_digits(2);
  out.push_back(payload(0x3C2E0C, cell));

  w::KCellularGsmIdleConfig idle;
  idle.set_timestamp(now);
  idle.set_arfcn_bcch(62);
  idle.set_mcc(999);
  idle.set_mnc(42);
  idle.set_lac(0x2B01);
  idle.set_ci(40211);
  idle.set_bsic(17);
  idle.set_radio_link_timeout(32);
  idle.set_gsm_band(3);
  idle.set_rx_acc_min(8);
  idle.set_cr_offset(3);
  idle.set_t3212(30);
  idle.set_emerg_call_allowed(1);
  idle.set_attach_allowed(1);
  idle.set_half_rate_supported(0);
  out.push_back(payload(0x3CD001, idle));

  if (round % 2 == 0) {
    w::KCellularGsmIdleScellMeasurement meas;
    meas.set_timestamp(now);
    meas.set_scell_arfcn(62);
    meas.set_simplified_l1_state(1);
    meas.set_idle_rxlev_dbm(-85 - round % 3);
    out.push_back(payload(0x3CD002, meas));
  } else {
    w::KCellularGsmCsRfMeasurement rf;
    rf.set_timestamp(now);
    rf.set_scell_arfcn(62);
    for (int p : {5, 7, -1}) rf.add_cs_tx_pwr(p);
    rf.set_cs_rxlev_sub(32);
    rf.set_cs_rxqual_sub(2);
    rf.set_scell_band(47);
    out.push_back(payload(0x3CD003, rf));
  }

  w::KCellularGsmGprsConfig gprs;
  gprs.set_timestamp(now);
  gprs.set_gprs_sup(true);
  gprs.set_rac(7);
  gprs.set_sp_pg_cy(true);
  gprs.set_nom(2);
  gprs.set_ext_upl_tbf_supported(false);
  gprs.set_priority_class(1);
  out.push_back(payload(0x3CD00C, gprs));

  w::KCellularGsmGrrEventMeasCr nbrs;
  nbrs.set_timestamp(now);
  for (unsigned i = 0; i < 2; ++i) {
    auto* g = nbrs.add_gsm_ncell_meas();
    g->set_mcc(999);
    g->set_mnc(42);
    g->set_lac(0x2B01);
    g->set_ci(40212 + i);
    g->set_bsic(18 + i);
    g->set_arfcn(64 + 2 * i);
    g->set_rxlev(40 - 6 * i);
  }
  if (round % 2 == 0) {
    auto* u = nbrs.add_umts_ncell_meas();
    u->set_cpich_sc(211);
    u->set_dl_uarfcn(10700);
    u->set_cpich_rscp(30);
    u->set_cpich_ecn0(40);
  }
  auto* l = nbrs.add_lte_ncell_meas();
  l->set_physical_cell_id(301);
  l->set_bandwidth(3);
  l->set_rsrp(50);
  l->set_earfcn(1850);
  l->set_rsrq(20);
  out.push_back(payload(0x3CD009, nbrs));
}

// The UMTS layer: its cell, an RRC connection in CELL_DCH on odd rounds and idle on even
// ones, reselection with E-UTRA, UTRA and GSM priorities, and neighbours of every
// technology interleaved in one report, the GSM ones only on odd rounds.
void umtsRound(int round, std::uint64_t now, std::vector<MetricPayload>& out) {
  w::KCellularWcdmaCellInfo cell;
  cell.set_timestamp(now);
  cell.set_mcc(999);
  cell.set_mnc(42);
  cell.set_lac(0x2B02);
  cell.set_cell_id(0x51A2B);
  cell.set_wcdma_band(80);
  cell.set_dl_uarfcn(10700);
  cell.set_psc(211);
  cell.set_num_mnc_digits(2);
  cell.set_hspa(3);
  out.push_back(payload(0x3C300C, cell));

  w::KCellularWcdmaRrcConnectionState rrc;
  rrc.set_timestamp(now);
  rrc.set_state(round % 2 == 1 ? 7 : 2);
  rrc.set_establishment_cause(3);
  rrc.set_release_cause(4);
  out.push_back(payload(0x3CD112, rrc));

  w::KCellularWcdmaRrcConfiguration config;
  config.set_timestamp(now);
  config.set_drx_cycle_length_ms(640);
  config.set_is_mimo_configured(false);
  config.set_is_dc_configured(true);
  out.push_back(payload(0x3CD113, config));

  w::KCellularWcdmaScellMeasurement meas;
  meas.set_timestamp(now);
  meas.set_connected_mode(round % 2 == 1);
  auto* rx = meas.add_rx_info();
  rx->set_rssi(-71 - round % 3);
  rx->set_rsrp_range(40);
  rx->set_rsrq_range(12);
  rx->set_snr(9);
  out.push_back(payload(0x3CD102, meas));

  w::KCellularWcdmaTxPower power;
  power.set_timestamp(now);
  auto* p = power.add_tx_power_info();
  p->set_pucch_tx_power(-3);
  p->set_pusch_tx_power(12);
  p->set_subframe_index(4);
  out.push_back(payload(0x3CD103, power));

  w::KCellularWcdmaSelReselCellInfo resel;
  resel.set_timestamp(now);
  resel.set_hsdpa_capable(1);
  resel.set_edch_capable(1);
  resel.set_duplex_mode(0);
  resel.add_multi_band_info(1);
  resel.add_multi_band_info(8);
  resel.set_ims_emergency_support(1);
  resel.set_cell_barred(0);
  resel.set_fach_meas_occ_info_present(0);
  resel.set_s_rxlev(24);
  resel.set_s_qual(-12);
  resel.set_s_intrasearch(10);
  resel.set_s_intersearch(8);
  resel.set_s_search_rat(4);
  resel.set_s_cell_prio(3);
  auto* e = resel.add_eutra_prio_info();
  e->set_earfcn(1850);
  e->set_prio(6);
  auto* u = resel.add_utra_prio_info();
  u->set_uarfcn(10700);
  u->set_prio(3);
  auto* g = resel.add_gsm_prio_info();
  g->set_arfcn(62);
  g->set_prio(1);
  out.push_back(payload(0x3CD104, resel));

  w::KCellularWcdmaNbrCellMeas nbrs;
  nbrs.set_timestamp(now);
  for (unsigned i = 0; i < 2; ++i) {
    auto* m = nbrs.add_meas_utra_result();
    m->set_uarfcn(10700);
    m->set_band(1);
    m->set_psc(212 + i);
    m->set_ecno(30 - 4 * i);
    m->set_rscp(-5 - static_cast<int>(i) * 3);
  }
  if (round % 2 == 1) {
    auto* m = nbrs.add_meas_gsm_result();
    m->set_arfcn(62);
    m->set_bsic(17);
    m->set_rxlev(40);
  }
  auto* l = nbrs.add_meas_lte_result();
  l->set_earfcn(1850);
  l->set_phy_cell_id(301);
  l->set_eutra_band(3);
  l->set_rsrp(60);
  l->set_rsrq(10);
  out.push_back(interleavedUmtsNeighbours(nbrs));
}


// The identities and addresses of the scenario's subscriber (invented).
const std::string kPlmn("\x99\xF9\x24", 3);
const std::string kImsi("\x09\x99\x99\x24\x00\x00\x10\x32\x54", 9);

// Which technology serves the phone in a round: LTE for two rounds, then a handover to
// UMTS for two, to GSM for two, and back to LTE.
int servingPhase(int round) { return (round % 6) / 2; }  // 0 LTE, 1 UMTS, 2 GSM

w::KCellularEmmContext emmContext(int round, std::uint64_t now) {
  const int phase = servingPhase(round);
  const bool entering = round % 2 == 0;
  w::KCellularEmmContext emm;
  emm.set_timestamp(now);
  emm.set_reg_status(phase == 0 ? 0 : 6);
  emm.set_update_status(phase == 0 ? 0 : 1);
  emm.set_ue_op_mode(2);
  for (unsigned tac : {4711u, 4712u}) {
    auto* tai = emm.add_tai_list();
    tai->set_encoded_plmn(kPlmn);
    tai->set_tac(tac);
  }
  auto* guti = emm.mutable_guti();
  guti->set_mmegi(0x8001);
  guti->set_mmec(3);
  guti->set_m_tmsi(0x1F2E3D4C);
  // Back on LTE the phone updates its tracking area; leaving it, the network had no
  // suitable cell in the area.
  emm.set_reject_cause(phase == 0 ? 0 : 15);
  emm.set_reg_proc(phase == 0 && entering ? 5 : 0);
  emm.set_t3412_dur_s(3240);
  emm.set_is_ims_voice_supported(phase == 0);
  emm.set_is_emerg_bearer_supported(false);
  return emm;
}

w::KCellularActivatedBearerContexts bearerContexts(std::uint64_t now) {
  w::KCellularActivatedBearerContexts bearers;
  bearers.set_timestamp(now);
  bearers.set_bearer_context_count(2);
  auto* v4 = bearers.add_bearer_contexts();
  v4->set_cid(1);
  v4->set_nsapi(5);
  v4->set_apn("internet.orlen.example");
  v4->set_pdp_type(0);
  v4->set_pdp_addr(std::string("\x0A\x2A\x00\x07", 4));
  v4->set_primary_dns_type(0);
  v4->set_primary_dns_addr(std::string("\x0A\x2A\x00\x01", 4));
  v4->set_is_addr_irat_mobile(true);
  auto* v6 = bearers.add_bearer_contexts();
  v6->set_cid(2);
  v6->set_nsapi(6);
  v6->set_apn("ims.orlen.example");
  v6->set_pdp_type(1);
  v6->set_pdp_addr(std::string("\xFD\x00\x00\x2A\x00\x00\x00\x07\x00\x00\x00\x00\x00\x00\x00\x02", 16));
  v6->set_primary_dns_type(1);
  v6->set_primary_dns_addr(std::string("\xFD\x00\x00\x2A\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x53", 16));
  v6->set_secondary_dns_type(1);
  v6->set_secondary_dns_addr(std::string("\xFD\x00\x00\x2A\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x53", 16));
  v6->set_is_addr_irat_mobile(true);
  return bearers;
}

// The mobility-management layer as the phone hands over: the common information, the
// circuit- and packet-switched contexts with their areas and causes, the EMM context with
// its GUTI and two tracking areas, and the two bearers that survive every handover.
void nasRound(int round, std::uint64_t now, std::vector<MetricPayload>& out) {
  const int phase = servingPhase(round);
  const bool entering = round % 2 == 0;

  w::KCellularMmCommonInfo common;
  common.set_timestamp(now);
  common.set_imsi(kImsi);
  common.add_eplmn_list()->set_encoded_plmn(kPlmn);
  common.add_eplmn_list()->set_encoded_plmn(std::string("\x99\xF9\x25", 3));
  auto* flai = common.add_roaming_flai_list();
  flai->set_encoded_plmn(std::string("\x99\xF9\x31", 3));
  flai->set_lac(0x3C01);
  auto* ftai = common.add_reg_prov_ftai_list();
  ftai->set_encoded_plmn(std::string("\x99\xF9\x31", 3));
  ftai->set_tac(9001);
  out.push_back(payload(0x3CD509, common));

  w::KCellularMmContext mm;
  mm.set_timestamp(now);
  mm.set_reg_status(0);
  mm.set_update_status(1);
  auto* lai = mm.mutable_lai();
  lai->set_encoded_plmn(kPlmn);
  lai->set_lac(phase == 2 ? 0x2B01 : 0x2B02);
  mm.set_tmsi(0x7A00C0DE);
  mm.set_t3212_dur_s(1800);
  // Arriving on GSM, the first location update is turned down by a congested network.
  const bool rejected = phase == 2 && entering;
  mm.set_proc_failure_cause(rejected ? 11 : 0);
  mm.set_reject_cause(rejected ? 22 : 0);
  mm.set_is_combined_proc(phase == 0);
  out.push_back(payload(0x3CD50A, mm));

  w::KCellularGmmContext gmm;
  gmm.set_timestamp(now);
  gmm.set_reg_status(0);
  gmm.set_update_status(rejected ? 1 : 0);
  auto* rai = gmm.mutable_rai();
  rai->set_encoded_plmn(kPlmn);
  rai->set_lac(phase == 2 ? 0x2B01 : 0x2B02);
  rai->set_rac(7);
  gmm.set_p_tmsi(0xD00D0002);
  gmm.set_t3312_dur_s(3240);
  gmm.set_proc_failure_cause(rejected ? 11 : 0);
  gmm.set_reject_cause(rejected ? 22 : 0);
  gmm.set_reg_proc(phase != 0 && entering ? 2 : 10);
  out.push_back(payload(0x3CD50B, gmm));

  out.push_back(payload(0x3CD50C, emmContext(round, now)));
  out.push_back(payload(0x3CD50D, bearerContexts(now)));
}

}  // namespace

std::vector<MetricPayload> scenarioRound(int round, std::optional<std::uint64_t> at) {
  const std::uint64_t now = at.value_or(kStart + static_cast<std::uint64_t>(round) * 1000);
  std::vector<MetricPayload> out;

  w::KCellularLteScellInfo cell;
  cell.set_timestamp(now);
  cell.set_phy_cell_id(301);
  cell.set_dl_freq(1850);
  cell.set_ul_freq(19850);
  cell.set_dl_bw(100);
  cell.set_ul_bw(50);
  cell.set_cell_id(0x1A2B3C);
  cell.set_freq_band_ind(3);
  cell.set_tracking_area_code(4711);
  cell.set_num_mnc_digits(2);
  cell.set_sel_plmn_mcc(999);
  cell.set_sel_plmn_mnc(42);
  out.push_back(payload(0x3C40C2, cell));

  // Connected for two rounds, idle for two.
  const bool connected = round % 4 < 2;
  w::KCellularLteRrcState rrc;
  rrc.set_timestamp(now);
  rrc.set_state(connected ? 3 : 1);
  rrc.set_prev_state(connected ? 1 : 3);
  rrc.set_prev_state_dur_ms(2000);
  rrc.set_cause(connected ? 4 : 15);
  out.push_back(payload(0x3C4E04, rrc));

  w::KCellularLteCdrxConfig drx;
  drx.set_timestamp(now);
  drx.set_cell_status(1);
  drx.set_on_duration_ms(10);
  drx.set_drx_inactivity_ms(100);
  drx.set_drx_retx_timer_ms(8);
  drx.set_long_drx_cycle_ms(320);
  drx.set_short_drx_cycle_ms(40);
  drx.set_drx_short_cycle_num(2);
  drx.set_rrc_state(connected ? 3 : 1);
  drx.set_transmission_mode(3);
  out.push_back(payload(0x3C4E18, drx));

  w::KCellularLteRsrpRsrqSinr samples;
  samples.set_timestamp(now);
  samples.set_last_x_seconds(1);
  samples.set_num_samples(2);
  for (int i = 0; i < 2; ++i) {
    auto* s = samples.add_inst_values();
    s->set_phy_cell_id(301);
    s->set_rsrp0(-95 - (round + i) % 4);
    s->set_rsrq0(-11);
    s->set_sinr0(20 - 2 * i);
    s->set_sinr1(7);
  }
  out.push_back(payload(0x3C4F6A, samples));

  w::KCellularLteTxPower power;
  power.set_timestamp(now);
  auto* p = power.add_tx_power_info();
  p->set_pucch_tx_power(-3);
  p->set_pusch_tx_power(23 - round % 3);
  p->set_subframe_index(9);
  out.push_back(payload(0x3CD302, power));

  w::KCellularLteSelReselCellInfo resel;
  resel.set_timestamp(now);
  resel.add_multi_band_info(3);
  resel.add_multi_band_info(7);
  resel.set_ims_emergency_support(1);
  resel.set_qrxlevmin(-70);
  resel.set_qqualmin(-18);
  resel.set_q_hyst(4);
  resel.set_s_intra_search_p(62);
  resel.set_s_non_intra_search_p(8);
  resel.set_thresh_serving_lowp(4);
  resel.set_thresh_serving_lowq(5);
  resel.set_priority_operating_freq(5);
  for (unsigned code : {3u, 5u}) {
    auto* n = resel.add_nbr_eutra();
    n->set_earfcn(code == 3 ? 1300 : 6300);
    n->set_q_rxlev_min(-64);
    n->set_dl_bw(code);
    n->set_priority(code == 3 ? 4 : 6);
    n->set_frame_type(0);
    n->set_band(code == 3 ? 3 : 20);
  }
  out.push_back(payload(0x3CD30E, resel));

  // Three neighbours, and a fourth that comes and goes.
  w::KCellularLteNbrEutraCellMeas eutra;
  eutra.set_timestamp(now);
  const int neighbours = round % 3 == 2 ? 4 : 3;
  for (int i = 0; i < neighbours; ++i) {
    auto* n = eutra.add_meas_nbr_eutra();
    n->set_nbr_earfcn(1850);
    n->set_nbr_phys_cell_id(302 + static_cast<unsigned>(i));
    n->set_freq_band_ind(3);
    n->set_nbr_rsrp(50 - i * 4 - round % 3);
    n->set_nbr_rsrq(25 - i);
  }
  out.push_back(payload(0x3CD30F, eutra));

  w::KCellularLteNbrInterRatCellMeas irat;
  irat.set_timestamp(now);
  auto* u = irat.add_meas_nbr_utra();
  u->set_uarfcn(10700);
  u->set_psc(211);
  u->set_rscp(30);
  u->set_ecno(10);
  auto* g = irat.add_meas_nbr_geran();
  g->set_arfcn(62);
  g->set_bsic(17);
  g->set_rxlev(40);
  out.push_back(payload(0x3CD310, irat));

  w::KCellularLteComponentCarrierInfo carriers;
  carriers.set_timestamp(now);
  carriers.set_pcc_earfcn(1850);
  carriers.set_scc0_earfcn(3050);
  carriers.set_pcc_bandwidth(5);
  carriers.set_scc0_bandwidth(3);
  out.push_back(payload(0x3CD30B, carriers));

  // Carrier aggregation on for four rounds, then off (no secondary carriers) for two.
  w::KCellularLteCarrierAggregationStatus ca;
  ca.set_timestamp(now);
  if (round % 6 < 4) {
    auto* s = ca.add_scc_list();
    s->set_index(1);
    s->set_state(2);
    s->set_pci(88);
    s->set_dl_earfcn(3050);
    s->set_dl_rf_band(7);
    s->set_dl_bandwidth(3);
    s->set_has_uplink(false);
    s->set_rsrp(round % 12 < 6 ? -9550 : -9750);
    s->set_rsrq(-1050);
    s->set_snr(12);
    s->set_rssi(-6099);
  }
  out.push_back(payload(0x3CD313, ca));

  w::KCellularLteSecondaryCellMeasurements scell;
  scell.set_timestamp(now);
  auto* m = scell.add_scc_rx_measurement();
  m->set_index(1);
  m->set_rsrp(-9500);
  m->set_rsrq(-1100);
  m->set_snr(12);
  m->set_rssi(-7000);
  out.push_back(payload(0x3CD317, scell));
  gsmRound(round, now, out);
  umtsRound(round, now, out);
  nasRound(round, now, out);
  return out;
}

MetricPayload simFiles(int round, std::optional<std::uint64_t> at) {
  w::KCellularSimCardFiles files;
  files.set_timestamp(at.value_or(kStart + static_cast<std::uint64_t>(round) * 1000));
  // The SIM's identity and subscriber files (invented contents).
  auto* iccid = files.add_ef_list();
  iccid->set_ef_id(0x2FE2);
  iccid->set_content(std::string("\x98\x94\x00\x21\x43\x65\x87\x09\x21\xF3", 10));
  auto* imsi = files.add_ef_list();
  imsi->set_ef_id(0x6F07);
  imsi->set_content(std::string("\x08\x99\x99\x24\x00\x00\x10\x32\x54", 9));
  auto* spn = files.add_ef_list();
  spn->set_ef_id(0x6F46);
  spn->set_content(std::string("\x01Orlen Mobile", 13));
  return MetricPayload{0x3C0013, files.SerializeAsString()};
}

std::optional<MetricPayload> hostilePayload(const std::string& kind, std::optional<std::uint64_t> at) {
  const std::uint64_t now = at.value_or(kStart);
  if (kind == "unknown-enum") {
    // Values no table names: a GPRS update status of 3, a reject cause of 112, a
    // procedure of 11.
    w::KCellularGmmContext gmm;
    gmm.set_timestamp(now);
    gmm.set_update_status(3);
    gmm.set_reject_cause(112);
    gmm.set_reg_proc(11);
    return payload(0x3CD50B, gmm);
  }
  if (kind == "unknown-mm") {
    // An MM update status of 0 (its table starts at 1) and a reject cause in a gap.
    w::KCellularMmContext mm;
    mm.set_timestamp(now);
    mm.set_update_status(0);
    mm.set_reject_cause(19);
    return payload(0x3CD50A, mm);
  }
  if (kind == "bearer-count") {
    auto bearers = bearerContexts(now);
    bearers.set_bearer_context_count(7);
    return payload(0x3CD50D, bearers);
  }
  if (kind == "empty-guti") {
    auto emm = emmContext(0, now);
    emm.mutable_guti()->Clear();
    return payload(0x3CD50C, emm);
  }
  if (kind == "negative-unsigned") {
    // A TMSI of -1 as the ten-byte varint of a signed value, in an unsigned field.
    w::KCellularMmContext mm;
    mm.set_timestamp(now);
    mm.set_reg_status(0);
    return MetricPayload{0x3CD50A, mm.SerializeAsString() + std::string("\x28\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11)};
  }
  if (kind == "ipv4-16") {
    // Sixteen address bytes typed IPv4.
    w::KCellularActivatedBearerContexts bearers;
    bearers.set_timestamp(now);
    bearers.set_bearer_context_count(1);
    auto* b = bearers.add_bearer_contexts();
    b->set_cid(9);
    b->set_pdp_type(0);
    b->set_pdp_addr(std::string(16, '\x7F'));
    return payload(0x3CD50D, bearers);
  }
  return std::nullopt;
}

std::string scenarioPayload(std::int64_t metricID, std::optional<std::uint64_t> now) {
  if (metricID == 0x3C0013) return simFiles(0, now).bytes;
  for (const auto& p : scenarioRound(0, now))
    if (p.metricID == metricID) return p.bytes;
  return {};
}

}  // namespace carriersim
