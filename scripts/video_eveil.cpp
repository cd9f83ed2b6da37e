// Draws the tablet's keep-awake video at build time: a silent MP4 of a few frames in the deck's
// background colour, which the tablet page loops, muted and inline, where the Screen Wake Lock
// API is missing. H.264 Constrained Baseline, level 1.0: the first frame is an IDR of I_PCM
// macroblocks (raw samples, so no entropy coder beyond the Exp-Golomb headers), the others are
// P frames whose macroblocks are all skipped. The parameter sets live in 'avcC' only, and
// 'moov' comes before 'mdat' so that a browser can start from the first bytes it gets.
// Same bytes on every build: every date in the file is zero.
// Usage: video_eveil OUT.mp4
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Octets = std::vector<uint8_t>;

constexpr int LARGEUR = 32;  // pixels; a multiple of 16 (whole macroblocks)
constexpr int HAUTEUR = 32;
constexpr int IMAGES = 8;
constexpr uint32_t ECHELLE = 1000;  // ticks per second, of the movie and of the track
constexpr uint32_t DUREE_IMAGE = 250;
constexpr uint32_t DUREE = IMAGES * DUREE_IMAGE;
constexpr uint8_t FOND[3] = {0x16, 0x23, 0x1F};  // web/tablette.css, the deck's background

constexpr uint8_t PROFIL = 66;  // Baseline...
constexpr uint8_t CONTRAINTES = 0xC0;  // ...with constraint_set0 and 1: Constrained Baseline
constexpr uint8_t NIVEAU = 10;  // 1.0
constexpr int LOG2_MAX_FRAME_NUM = 4;

constexpr int MB_LARGEUR = LARGEUR / 16;
constexpr int MB_HAUTEUR = HAUTEUR / 16;
constexpr int MACROBLOCS = MB_LARGEUR * MB_HAUTEUR;
static_assert(LARGEUR % 16 == 0 && HAUTEUR % 16 == 0);
static_assert(IMAGES < (1 << LOG2_MAX_FRAME_NUM), "frame_num must not wrap");
static_assert(MACROBLOCS <= 99, "level 1.0 frame size");

// An RBSP written bit by bit, most significant first.
class Bits {
 public:
  void bit(unsigned b) {
    if (n_ % 8 == 0) octets_.push_back(0);
    if (b) octets_.back() |= static_cast<uint8_t>(0x80 >> (n_ % 8));
    ++n_;
  }
  void u(int largeur, uint32_t v) {
    for (int i = largeur - 1; i >= 0; --i) bit((v >> i) & 1);
  }
  // Exp-Golomb: ue(v) and se(v).
  void ue(uint32_t v) {
    const uint64_t code = static_cast<uint64_t>(v) + 1;
    int longueur = 0;
    while ((code >> (longueur + 1)) != 0) ++longueur;
    u(longueur, 0);
    for (int i = longueur; i >= 0; --i) bit((code >> i) & 1);
  }
  void se(int32_t v) {
    ue(v > 0 ? 2 * static_cast<uint32_t>(v) - 1 : 2 * static_cast<uint32_t>(-v));
  }
  bool aligne() const { return n_ % 8 == 0; }
  void octet(uint8_t v) { u(8, v); }
  // rbsp_trailing_bits: the stop bit, then zeros up to the byte.
  Octets terminer() {
    bit(1);
    while (!aligne()) bit(0);
    return octets_;
  }

 private:
  Octets octets_;
  size_t n_ = 0;
};

// A NAL unit from its header and RBSP, with emulation prevention bytes so that no start code
// appears inside (the raw samples could otherwise make one).
Octets nal(int ref_idc, int type, const Octets& rbsp) {
  Octets sortie{static_cast<uint8_t>((ref_idc << 5) | type)};
  int zeros = 0;
  for (uint8_t o : rbsp) {
    if (zeros >= 2 && o <= 3) {
      sortie.push_back(3);
      zeros = 0;
    }
    sortie.push_back(o);
    zeros = o == 0 ? zeros + 1 : 0;
  }
  return sortie;
}

Octets sps() {
  Bits b;
  b.octet(PROFIL);
  b.octet(CONTRAINTES);
  b.octet(NIVEAU);
  b.ue(0);  // seq_parameter_set_id
  b.ue(LOG2_MAX_FRAME_NUM - 4);
  b.ue(2);  // pic_order_cnt_type: output order is decoding order
  b.ue(1);  // max_num_ref_frames
  b.bit(0);  // gaps_in_frame_num_value_allowed_flag
  b.ue(MB_LARGEUR - 1);
  b.ue(MB_HAUTEUR - 1);
  b.bit(1);  // frame_mbs_only_flag
  b.bit(1);  // direct_8x8_inference_flag
  b.bit(0);  // frame_cropping_flag
  b.bit(1);  // vui_parameters_present_flag
  b.bit(0);  // aspect_ratio_info_present_flag
  b.bit(0);  // overscan_info_present_flag
  b.bit(0);  // video_signal_type_present_flag
  b.bit(0);  // chroma_loc_info_present_flag
  b.bit(0);  // timing_info_present_flag: the container has the times
  b.bit(0);  // nal_hrd_parameters_present_flag
  b.bit(0);  // vcl_hrd_parameters_present_flag
  b.bit(0);  // pic_struct_present_flag
  // bitstream_restriction: no reordering, one frame buffered, so that a decoder shows each
  // frame as soon as it is decoded instead of filling the level's whole buffer first.
  b.bit(1);
  b.bit(1);  // motion_vectors_over_pic_boundaries_flag
  b.ue(0);  // max_bytes_per_pic_denom: no limit
  b.ue(0);  // max_bits_per_mb_denom: no limit
  b.ue(15);  // log2_max_mv_length_horizontal
  b.ue(15);  // log2_max_mv_length_vertical
  b.ue(0);  // max_num_reorder_frames
  b.ue(1);  // max_dec_frame_buffering
  return nal(3, 7, b.terminer());
}

Octets pps() {
  Bits b;
  b.ue(0);  // pic_parameter_set_id
  b.ue(0);  // seq_parameter_set_id
  b.bit(0);  // entropy_coding_mode_flag: CAVLC
  b.bit(0);  // bottom_field_pic_order_in_frame_present_flag
  b.ue(0);  // num_slice_groups_minus1
  b.ue(0);  // num_ref_idx_l0_default_active_minus1
  b.ue(0);  // num_ref_idx_l1_default_active_minus1
  b.bit(0);  // weighted_pred_flag
  b.u(2, 0);  // weighted_bipred_idc
  b.se(0);  // pic_init_qp_minus26
  b.se(0);  // pic_init_qs_minus26
  b.se(0);  // chroma_qp_index_offset
  b.bit(1);  // deblocking_filter_control_present_flag: the slices turn it off
  b.bit(0);  // constrained_intra_pred_flag
  b.bit(0);  // redundant_pic_cnt_present_flag
  return nal(3, 8, b.terminer());
}

// BT.601, limited range, as decoders assume without a video_signal_type.
struct Ycc {
  uint8_t y, cb, cr;
};
Ycc ycc(const uint8_t rgb[3]) {
  const double r = rgb[0], g = rgb[1], b = rgb[2];
  auto octet = [](double v) { return static_cast<uint8_t>(std::lround(v)); };  // 16 to 240
  return {octet(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255),
          octet(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255),
          octet(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)};
}

// The IDR picture: one slice of I_PCM macroblocks.
Octets image_idr() {
  const Ycc c = ycc(FOND);
  Bits b;
  b.ue(0);  // first_mb_in_slice
  b.ue(7);  // slice_type: I, as every slice of the picture
  b.ue(0);  // pic_parameter_set_id
  b.u(LOG2_MAX_FRAME_NUM, 0);  // frame_num
  b.ue(0);  // idr_pic_id
  b.bit(0);  // no_output_of_prior_pics_flag
  b.bit(0);  // long_term_reference_flag
  b.se(0);  // slice_qp_delta
  b.ue(1);  // disable_deblocking_filter_idc: off
  for (int m = 0; m < MACROBLOCS; ++m) {
    b.ue(25);  // mb_type: I_PCM
    while (!b.aligne()) b.bit(0);  // pcm_alignment_zero_bit
    for (int i = 0; i < 256; ++i) b.octet(c.y);
    for (int i = 0; i < 64; ++i) b.octet(c.cb);
    for (int i = 0; i < 64; ++i) b.octet(c.cr);
  }
  return nal(3, 5, b.terminer());
}

// A P picture that repeats its reference: every macroblock skipped.
Octets image_p(uint32_t frame_num) {
  Bits b;
  b.ue(0);  // first_mb_in_slice
  b.ue(5);  // slice_type: P, as every slice of the picture
  b.ue(0);  // pic_parameter_set_id
  b.u(LOG2_MAX_FRAME_NUM, frame_num);
  b.bit(0);  // num_ref_idx_active_override_flag
  b.bit(0);  // ref_pic_list_modification_flag_l0
  b.bit(0);  // adaptive_ref_pic_marking_mode_flag: sliding window
  b.se(0);  // slice_qp_delta
  b.ue(1);  // disable_deblocking_filter_idc: off
  b.ue(MACROBLOCS);  // mb_skip_run
  return nal(2, 1, b.terminer());
}

// ISO base media file format boxes, big-endian.
void u8(Octets& o, uint32_t v) { o.push_back(static_cast<uint8_t>(v)); }
void u16(Octets& o, uint32_t v) {
  u8(o, v >> 8);
  u8(o, v);
}
void u32(Octets& o, uint32_t v) {
  u16(o, v >> 16);
  u16(o, v);
}
void texte(Octets& o, const char* s) {
  for (; *s; ++s) u8(o, static_cast<uint8_t>(*s));
}
void ajouter(Octets& o, const Octets& a) { o.insert(o.end(), a.begin(), a.end()); }

Octets boite(const char* type, const Octets& contenu) {
  Octets o;
  u32(o, static_cast<uint32_t>(8 + contenu.size()));
  texte(o, type);
  ajouter(o, contenu);
  return o;
}
Octets boite_pleine(const char* type, uint32_t version_drapeaux, const Octets& contenu) {
  Octets c;
  u32(c, version_drapeaux);
  ajouter(c, contenu);
  return boite(type, c);
}
template <typename... Enfants>
Octets conteneur(const char* type, const Enfants&... enfants) {
  Octets c;
  (ajouter(c, enfants), ...);
  return boite(type, c);
}

void matrice_unite(Octets& o) {
  const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (uint32_t v : m) u32(o, v);
}

Octets mvhd() {
  Octets c;
  u32(c, 0);  // creation_time
  u32(c, 0);  // modification_time
  u32(c, ECHELLE);
  u32(c, DUREE);
  u32(c, 0x00010000);  // rate 1.0
  u16(c, 0x0100);  // volume 1.0
  u16(c, 0);
  u32(c, 0);
  u32(c, 0);
  matrice_unite(c);
  for (int i = 0; i < 6; ++i) u32(c, 0);  // pre_defined
  u32(c, 2);  // next_track_ID
  return boite_pleine("mvhd", 0, c);
}

Octets tkhd() {
  Octets c;
  u32(c, 0);  // creation_time
  u32(c, 0);  // modification_time
  u32(c, 1);  // track_ID
  u32(c, 0);
  u32(c, DUREE);  // in the movie's time scale
  u32(c, 0);
  u32(c, 0);
  u16(c, 0);  // layer
  u16(c, 0);  // alternate_group
  u16(c, 0);  // volume: a video track
  u16(c, 0);
  matrice_unite(c);
  u32(c, static_cast<uint32_t>(LARGEUR) << 16);
  u32(c, static_cast<uint32_t>(HAUTEUR) << 16);
  return boite_pleine("tkhd", 0x000003, c);  // enabled, in the movie
}

Octets mdhd() {
  Octets c;
  u32(c, 0);
  u32(c, 0);
  u32(c, ECHELLE);
  u32(c, DUREE);
  // 'und', three 5-bit letters less 0x60.
  u16(c, ((('u' - 0x60) & 31) << 10) | ((('n' - 0x60) & 31) << 5) | (('d' - 0x60) & 31));
  u16(c, 0);
  return boite_pleine("mdhd", 0, c);
}

Octets hdlr() {
  Octets c;
  u32(c, 0);  // pre_defined
  texte(c, "vide");
  for (int i = 0; i < 3; ++i) u32(c, 0);
  texte(c, "VideoHandler");
  u8(c, 0);
  return boite_pleine("hdlr", 0, c);
}

Octets avc1(const Octets& sps, const Octets& pps) {
  Octets config;
  u8(config, 1);  // configurationVersion
  u8(config, PROFIL);
  u8(config, CONTRAINTES);
  u8(config, NIVEAU);
  u8(config, 0xFC | 3);  // lengthSizeMinusOne: 4-byte lengths
  u8(config, 0xE0 | 1);  // one SPS
  u16(config, static_cast<uint32_t>(sps.size()));
  ajouter(config, sps);
  u8(config, 1);  // one PPS
  u16(config, static_cast<uint32_t>(pps.size()));
  ajouter(config, pps);

  Octets c;
  for (int i = 0; i < 6; ++i) u8(c, 0);
  u16(c, 1);  // data_reference_index
  u16(c, 0);
  u16(c, 0);
  for (int i = 0; i < 3; ++i) u32(c, 0);
  u16(c, LARGEUR);
  u16(c, HAUTEUR);
  u32(c, 0x00480000);  // 72 dpi
  u32(c, 0x00480000);
  u32(c, 0);
  u16(c, 1);  // frame_count
  for (int i = 0; i < 32; ++i) u8(c, 0);  // compressorname: empty
  u16(c, 0x0018);  // depth
  u16(c, 0xFFFF);  // pre_defined -1
  ajouter(c, boite("avcC", config));
  return boite("avc1", c);
}

Octets stbl(const Octets& sps, const Octets& pps, const std::vector<Octets>& echantillons,
            uint32_t debut_mdat) {
  Octets stsd;
  u32(stsd, 1);
  ajouter(stsd, avc1(sps, pps));
  Octets stts;
  u32(stts, 1);
  u32(stts, IMAGES);
  u32(stts, DUREE_IMAGE);
  Octets stss;  // only the IDR is a sync sample
  u32(stss, 1);
  u32(stss, 1);
  Octets stsc;  // one chunk holds every sample
  u32(stsc, 1);
  u32(stsc, 1);
  u32(stsc, IMAGES);
  u32(stsc, 1);
  Octets stsz;
  u32(stsz, 0);
  u32(stsz, IMAGES);
  for (const Octets& e : echantillons) u32(stsz, static_cast<uint32_t>(e.size()));
  Octets stco;
  u32(stco, 1);
  u32(stco, debut_mdat);
  return conteneur("stbl", boite_pleine("stsd", 0, stsd), boite_pleine("stts", 0, stts),
                   boite_pleine("stss", 0, stss), boite_pleine("stsc", 0, stsc),
                   boite_pleine("stsz", 0, stsz), boite_pleine("stco", 0, stco));
}

Octets moov(const Octets& sps, const Octets& pps, const std::vector<Octets>& echantillons,
            uint32_t debut_mdat) {
  Octets vmhd;
  u32(vmhd, 0);  // graphicsmode copy, opcolor
  u32(vmhd, 0);
  const Octets url = boite_pleine("url ", 1, {});  // the samples are in this file
  Octets dref;
  u32(dref, 1);
  ajouter(dref, url);
  const Octets minf = conteneur("minf", boite_pleine("vmhd", 1, vmhd),
                                conteneur("dinf", boite_pleine("dref", 0, dref)),
                                stbl(sps, pps, echantillons, debut_mdat));
  return conteneur("moov", mvhd(),
                   conteneur("trak", tkhd(), conteneur("mdia", mdhd(), hdlr(), minf)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.mp4\n", argv[0]);
    return 2;
  }
  const Octets parametres_sps = sps();
  const Octets parametres_pps = pps();
  // Each sample is one picture as a 4-byte length and its NAL unit.
  std::vector<Octets> echantillons;
  for (int i = 0; i < IMAGES; ++i) {
    const Octets n = i == 0 ? image_idr() : image_p(static_cast<uint32_t>(i));
    Octets e;
    u32(e, static_cast<uint32_t>(n.size()));
    ajouter(e, n);
    echantillons.push_back(e);
  }

  Octets ftyp;
  texte(ftyp, "isom");
  u32(ftyp, 0x200);
  texte(ftyp, "isom");
  texte(ftyp, "iso2");
  texte(ftyp, "avc1");
  texte(ftyp, "mp41");
  const Octets boite_ftyp = boite("ftyp", ftyp);

  Octets donnees;
  for (const Octets& e : echantillons) ajouter(donnees, e);
  const Octets boite_mdat = boite("mdat", donnees);

  // The chunk offset does not change the size of 'moov': a first pass measures it.
  const size_t taille_moov = moov(parametres_sps, parametres_pps, echantillons, 0).size();
  const auto debut = static_cast<uint32_t>(boite_ftyp.size() + taille_moov + 8);
  Octets fichier = boite_ftyp;
  ajouter(fichier, moov(parametres_sps, parametres_pps, echantillons, debut));
  ajouter(fichier, boite_mdat);

  std::FILE* f = std::fopen(argv[1], "wb");
  if (!f) {
    std::perror(argv[1]);
    return 1;
  }
  const bool ecrit = std::fwrite(fichier.data(), 1, fichier.size(), f) == fichier.size();
  if (std::fclose(f) != 0 || !ecrit) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
