// Seeds written by other programs: Debian's netpbm, libtiff, OpenJPEG and
// giflib tools, run when the corpus is made (the set-up script installs them), so
// the fuzz targets start from files our own writers never make. A tool
// that is missing or refuses its options adds nothing.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seeds/seeds_common.h"

namespace {

using namespace pixoran::fuzzseeds;

// A folder of small PNM pictures the tools start from: colour with few
// colours (so every paletted format takes it), grey, and black-and-white.
struct TSources {
  // Paths of the temporary folder and of its four source files; all of them stay empty when the
  // folder cannot be made.
  std::string dir, ppm, pgm, pbm, ppm16;
  TSources() {
    // mkdtemp replaces the six X's in place and creates the folder; on failure nothing is written,
    // and WriteAll later runs no tool.
    char templ[] = "/tmp/pixoran-toolseeds-XXXXXX";
    if (!mkdtemp(templ)) return;
    dir = templ;
    ppm = dir + "/in.ppm", pgm = dir + "/in.pgm", pbm = dir + "/in.pbm", ppm16 = dir + "/in16.ppm";
    // 23x17 is odd in both directions, so a PBM row needs 3 bytes with one spare bit, and the
    // tools get uneven sizes.
    const int w = 23, h = 17;
    // The four files are closed when these streams go out of scope at the end of the constructor,
    // before any tool reads them.
    std::ofstream c(ppm, std::ios::binary), g(pgm, std::ios::binary), b(pbm, std::ios::binary),
        d(ppm16, std::ios::binary);
    // These are binary PPM, PGM and PBM headers. A maxval of 65535 makes the fourth file two bytes
    // a sample, high byte first as netpbm stores it.
    c << "P6\n" << w << " " << h << "\n255\n";
    g << "P5\n" << w << " " << h << "\n255\n";
    b << "P4\n" << w << " " << h << "\n";
    d << "P6\n" << w << " " << h << "\n65535\n";
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // k takes only six values, from cells 3 pixels wide and 2 tall, so the colour picture has
        // six colours and fits any palette.
        const int k = (x / 3 + y / 2) % 6;
        const char rgb[3] = {static_cast<char>(k * 50), static_cast<char>(255 - k * 40),
                             static_cast<char>(k & 1 ? 200 : 30)};
        c.write(rgb, 3);
        // Grey wraps at 256 through the char cast; x=22, y=16 gives 290, which is stored as 34.
        g.put(static_cast<char>(x * 11 + y * 3));
        // Each 16-bit sample has the 8-bit colour as its high byte and x*7+i as its low byte, so
        // the low bytes vary inside one colour cell.
        for (int i = 0; i < 3; ++i) d.put(rgb[i]).put(static_cast<char>(x * 7 + i));
      }
      // Each PBM row is 3 bytes of 0x5A shifted right by y&3, a pattern that repeats every 4 rows;
      // the spare bit at the end of each row is set by the pattern too.
      for (int i = 0; i < (w + 7) / 8; ++i) b.put(static_cast<char>(0x5A >> (y & 3)));
    }
  }
  // Removes the folder together with the sources and every scratch file the commands left in
  // {tmp}; errors are ignored.
  ~TSources() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

// Built once, on first use, and shared by every format's writer; it is destroyed at program exit.
const TSources& Sources() {
  static const TSources sources;
  return sources;
}

// Runs one tool command, its output going to out; a failed run leaves no file.
void Run(const std::string& command, const std::string& out) {
  // Braces group the whole command, whether a pipeline or an && chain, so one redirection takes
  // all of its standard output, and standard error is discarded. A nonzero status removes the
  // file.
  if (std::system(("{ " + command + " ; } >'" + out + "' 2>/dev/null").c_str()) != 0) std::remove(out.c_str());
}

// Each entry: the file name in the format's folder and the command that
// writes it to standard output ({ppm}, {pgm}, {pbm}, {ppm16}, {tmp} filled in).
struct TToolSeed {
  const char* name;
  // May hold the placeholders that Fill replaces, and must write the seed to standard output,
  // since Run captures only that.
  const char* command;
};

// Replaces every occurrence of each placeholder, searching from the start again after each
// replacement; '{ppm} > {tmp}/a.gif' becomes the folder's in.ppm path followed by '> ' and the
// folder's a.gif path.
std::string Fill(std::string command) {
  // The first Fill builds the source files through Sources.
  const TSources& s = Sources();
  const std::pair<const char*, std::string> keys[] = {
      {"{ppm16}", s.ppm16}, {"{ppm}", s.ppm}, {"{pgm}", s.pgm}, {"{pbm}", s.pbm}, {"{tmp}", s.dir}};
  for (const auto& [key, value] : keys)
    for (size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, std::string(key).size(), value);
  return command;
}

bool WriteAll(const std::string& folder, const std::vector<TToolSeed>& seeds) {
  // Without the source folder no tool runs, and the format still counts as written.
  if (Sources().dir.empty()) return true;
  // Names get the tool_ prefix because the jpeg and tiff folders also receive the seeds of this
  // program's own writers, registered under the same names.
  for (const TToolSeed& seed : seeds) Run(Fill(seed.command), folder + "/tool_" + seed.name);
  // Always true, so a missing tool or a refused option never counts as a failure in main.
  return true;
}

bool Gif(const std::string& f) {
  // ppmtogif encodes the colour and grey sources, and the bitmap after pbmtopgm, plain,
  // interlaced, and with a transparent colour and a comment. gifbuild -d dumps a GIF as text that
  // gifbuild rebuilds, and giffix gets only the first 200 bytes. The animation description reaches
  // printf with \n escapes from the literal's doubled backslashes; it holds a 6x4 four-colour
  // frame and a 3x2 frame at 1,1 with its own two-colour map.
  return WriteAll(f,
                  {{"ppmtogif.gif", "ppmtogif {ppm}"},
                   {"interlaced.gif", "ppmtogif -interlace {ppm}"},
                   {"transparent.gif", "ppmtogif -transparent=rgb:00/ff/1e -comment hello {ppm}"},
                   {"grey.gif", "ppmtogif {pgm}"},
                   {"bw.gif", "pbmtopgm 1 1 {pbm} | ppmtogif"},
                   // giflib's own tools: re-encoded, with a
                   // control block, interlaced, mended after a cut, and an
                   // animation of two frames with a local map, a comment
                   // and a loop count written from a description.
                   {"gifbuild.gif",
                    "ppmtogif {ppm} > {tmp}/a.gif && gifbuild -d {tmp}/a.gif > {tmp}/a.txt &&"
                    " gifbuild {tmp}/a.txt"},
                   {"giftool_delay.gif", "ppmtogif {ppm} | giftool -d 25 -x 2 -u 1"},
                   {"giftool_interlaced.gif", "ppmtogif {ppm} | giftool -i 1"},
                   {"giffix.gif", "ppmtogif {ppm} | head -c 200 | giffix"},
                   {"gifbuild_anim.gif",
                    "printf 'screen width 6\\nscreen height 4\\nscreen colors 4\\nscreen background 0\\n"
                    "pixel aspect byte 0\\nscreen map\\n rgb 000 000 000 is 0\\n rgb 255 000 000 is 1\\n"
                    " rgb 000 255 000 is 2\\n rgb 000 000 255 is 3\\nend\\nnetscape loop 3\\ncomment\\nhello\\nend\\n"
                    "graphics control\\n disposal mode 2\\n delay 10\\n transparent index 1\\nend\\n"
                    "image # 1\\nimage left 0\\nimage top 0\\nimage bits 6 by 4\\n012301\\n123012\\n230123\\n"
                    "301230\\ngraphics control\\n disposal mode 3\\n delay 20\\nend\\nimage # 2\\n"
                    "image left 1\\nimage top 1\\nimage map\\n rgb 010 020 030 is 0\\n rgb 200 100 050 is 1\\n"
                    "end\\nimage bits 3 by 2\\n010\\n101\\n' > {tmp}/anim.txt && gifbuild {tmp}/anim.txt"}});
}

bool Png(const std::string& f) {
  // Every command writes PNG to standard output. In palette.png, the || falls back to plain
  // pnmtopng when -force fails, discarding its error. alpha.png uses the grey file as the colour
  // picture's alpha mask, and deep_grey.png reduces the 16-bit source to 16-bit grey before
  // encoding.
  return WriteAll(f, {{"pnmtopng.png", "pnmtopng {ppm}"},
                      {"interlaced.png", "pnmtopng -interlace {ppm}"},
                      {"palette.png", "pnmtopng -force {ppm} 2>/dev/null || pnmtopng {ppm}"},
                      {"grey.png", "pnmtopng {pgm}"},
                      {"bw.png", "pnmtopng {pbm}"},
                      {"deep.png", "pnmtopng {ppm16}"},
                      {"alpha.png", "pnmtopng -alpha={pgm} {ppm}"},
                      {"pamtopng.png", "pamtopng {ppm}"},
                      {"transparent.png", "pnmtopng -transparent=rgb:00/ff/1e {ppm}"},
                      {"chunks.png", "pnmtopng -gamma=0.45 -background=rgb:10/20/30 {ppm}"},
                      {"stored.png", "pnmtopng -compression=0 {ppm}"},
                      {"paeth.png", "pnmtopng -paeth {pgm}"},
                      {"deep_grey.png", "ppmtopgm {ppm16} | pnmtopng"}});
}

bool Bmp(const std::string& f) {
  // BMP at 24, 8, 4 and 1 bits, plus the OS/2 header form; the six-colour source fits the 4- and
  // 8-bit palettes.
  return WriteAll(f, {{"24.bmp", "ppmtobmp -bpp=24 {ppm}"},
                      {"8.bmp", "ppmtobmp -bpp=8 {ppm}"},
                      {"4.bmp", "ppmtobmp -bpp=4 {ppm}"},
                      {"1.bmp", "ppmtobmp {pbm}"},
                      {"os2.bmp", "ppmtobmp -os2 {ppm}"},
                      {"1bpp.bmp", "ppmtobmp -bpp=1 {pbm}"},
                      {"os2_8.bmp", "ppmtobmp -os2 -bpp=8 {ppm}"}});
}

bool Pcx(const std::string& f) {
  // PCX in its default form, at 8 and 24 bits, in four planes, packed, with the standard palette,
  // and from the grey and bitmap sources.
  return WriteAll(f, {{"ppmtopcx.pcx", "ppmtopcx {ppm}"},
                      {"8bit.pcx", "ppmtopcx -8bit {ppm}"},
                      {"24bit.pcx", "ppmtopcx -24bit {ppm}"},
                      {"planes.pcx", "ppmtopcx -planes=4 {ppm}"},
                      {"bw.pcx", "ppmtopcx {pbm}"},
                      {"stdpalette.pcx", "ppmtopcx -stdpalette {ppm}"},
                      {"packed.pcx", "ppmtopcx -packed {ppm}"},
                      {"grey.pcx", "ppmtopcx {pgm}"}});
}

bool Tga(const std::string& f) {
  // TGA as true colour and colour-mapped, each with and without run-length coding, and monochrome
  // from the grey source.
  return WriteAll(f, {{"rgb.tga", "ppmtotga -rgb {ppm}"},
                      {"rle.tga", "ppmtotga -rgb -rle {ppm}"},
                      {"cmap.tga", "ppmtotga -cmap {ppm}"},
                      {"cmaprle.tga", "ppmtotga -cmap -rle {ppm}"},
                      {"mono.tga", "ppmtotga -mono {pgm}"},
                      {"norle.tga", "ppmtotga -norle {ppm}"}});
}

bool Jpeg(const std::string& f) {
  // JPEG from pnmtojpeg with progression, restarts after every MCU, optimised tables, explicit
  // sampling factors, the float DCT, smoothing, a density, RGB and arithmetic coding. An option
  // the installed build refuses makes the run fail, and Run removes its file.
  return WriteAll(f, {{"pnmtojpeg.jpg", "pnmtojpeg {ppm}"},
                      {"progressive.jpg", "pnmtojpeg -progressive {ppm}"},
                      {"grey.jpg", "pnmtojpeg -greyscale {pgm}"},
                      {"restart.jpg", "pnmtojpeg -restart=1 {ppm}"},
                      {"optimized.jpg", "pnmtojpeg -optimize -quality=30 -comment=hi {ppm}"},
                      {"full_chroma.jpg", "pnmtojpeg -sample=1x1,1x1,1x1 {ppm}"},
                      {"wide_chroma.jpg", "pnmtojpeg -sample=2x1,1x1,1x1 -dct=float {ppm}"},
                      {"smoothed.jpg", "pnmtojpeg -smooth=50 -density=72x72dpi {ppm}"},
                      {"rgb.jpg", "pnmtojpeg -rgb {ppm}"},
                      {"arithmetic.jpg", "pnmtojpeg -arithmetic {ppm}"}});
}

bool Tiff(const std::string& f) {
  // tiffcp, ppm2tiff, tiff2bw, tiffdither, tiffmedian and raw2tiff need file names, so they write
  // into {tmp} and cat the result; entries reuse b.tif and o.tif, each rewriting them first. In
  // raw2tiff.tif, tail -c 1173 keeps 23*17*3=1173 bytes, the RGB samples after the PPM header,
  // read as 23x17 with 3 bands.
  return WriteAll(f, {{"none.tif", "pnmtotiff -none {ppm}"},
                      {"lzw.tif", "pnmtotiff -lzw {ppm}"},
                      {"lzwpred.tif", "pnmtotiff -lzw -predictor=2 {ppm}"},
                      {"packbits.tif", "pnmtotiff -packbits {pgm}"},
                      {"flate.tif", "pnmtotiff -flate {ppm}"},
                      {"g3.tif", "pnmtotiff -g3 {pbm}"},
                      {"g4.tif", "pnmtotiff -g4 {pbm}"},
                      {"msb.tif", "pnmtotiff -msb2lsb {pbm}"},
                      {"deep.tif", "pnmtotiff {ppm16}"},
                      {"ppm2tiff.tif", "ppm2tiff -c lzw {ppm} {tmp}/p.tif && cat {tmp}/p.tif"},
                      {"jpeg.tif",
                       "pnmtotiff -none {ppm} > {tmp}/j.tif && tiffcp -c jpeg {tmp}/j.tif {tmp}/jj.tif"
                       " && cat {tmp}/jj.tif"},
                      {"tiled.tif",
                       "pnmtotiff -none {ppm} > {tmp}/t.tif && tiffcp -t -w 16 -l 16 {tmp}/t.tif"
                       " {tmp}/tt.tif && cat {tmp}/tt.tif"},
                      {"planar.tif",
                       "pnmtotiff -none {ppm} > {tmp}/s.tif && tiffcp -p separate {tmp}/s.tif"
                       " {tmp}/ss.tif && cat {tmp}/ss.tif"},
                      // libtiff's tools on one uncompressed picture: each
                      // compression, predictor, byte order, strip and tile
                      // layout, BigTIFF, and the grey and dithered reductions.
                      {"tiffcp_zip.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -c zip {tmp}/b.tif {tmp}/o.tif"
                       " && cat {tmp}/o.tif"},
                      {"tiffcp_zip_pred.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -c zip:2 {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_lzw_pred.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -c lzw:2 {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_packbits.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -c packbits {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_bigendian.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -B -c lzw {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_bigtiff.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -8 -c zip {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_row_strips.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -r 1 {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_tiled_zip.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -t -w 16 -l 16 -c zip"
                       " {tmp}/b.tif {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_jpeg_ycbcr.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffcp -c jpeg:r:75"
                       " {tmp}/b.tif {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_g3_2d.tif",
                       "pnmtotiff -none {pbm} > {tmp}/b.tif && tiffcp -c g3:2d:fill {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_g4.tif",
                       "pnmtotiff -none {pbm} > {tmp}/b.tif && tiffcp -c g4 {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiffcp_deep_planar.tif",
                       "pnmtotiff -none {ppm16} > {tmp}/b.tif && tiffcp -p separate -c lzw:2"
                       " {tmp}/b.tif {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"tiff2bw.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiff2bw {tmp}/b.tif {tmp}/o.tif"
                       " && cat {tmp}/o.tif"},
                      {"tiffdither.tif",
                       "pnmtotiff -none {pgm} > {tmp}/b.tif && tiffdither {tmp}/b.tif {tmp}/o.tif"
                       " && cat {tmp}/o.tif"},
                      {"tiffmedian.tif",
                       "pnmtotiff -none {ppm} > {tmp}/b.tif && tiffmedian -c lzw {tmp}/b.tif"
                       " {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"ppm2tiff_zip.tif", "ppm2tiff -c zip -r 4 -R 300 {ppm} {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"ppm2tiff_packbits.tif", "ppm2tiff -c packbits {pgm} {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"ppm2tiff_bw.tif", "ppm2tiff -c g4 {pbm} {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"raw2tiff.tif",
                       "ppmtoppm < {ppm} | tail -c 1173 > {tmp}/rgb.raw && raw2tiff -w 23 -l 17 -b 3"
                       " -c lzw {tmp}/rgb.raw {tmp}/o.tif && cat {tmp}/o.tif"},
                      {"pnmtotiff_rows.tif", "pnmtotiff -rowsperstrip=1 -lsb2msb {pbm}"}});
}

bool Pnm(const std::string& f) {
  // Plain ASCII forms of each source, the 16-bit file copied as is, maxvals of 15 and 1000 through
  // pnmdepth, and a WBMP made from the bitmap.
  return WriteAll(f, {{"plain.ppm", "pnmtoplainpnm {ppm}"},
                      {"plain.pgm", "pnmtoplainpnm {pgm}"},
                      {"plain.pbm", "pnmtoplainpnm {pbm}"},
                      {"deep.ppm", "cat {ppm16}"},
                      {"maxval.pgm", "pnmdepth 15 {pgm}"},
                      {"pbmtowbmp.wbmp", "pbmtowbmp {pbm}"},
                      {"plain_deep.ppm", "pnmtoplainpnm {ppm16}"},
                      {"maxval.ppm", "pnmdepth 1000 {ppm}"}});
}

bool Ico(const std::string& f) {
  // pnmcut takes the 16x16 and 8x8 top-left corners of the 23x17 source; the pair gives one icon
  // file holding two images.
  return WriteAll(f, {{"ppmtowinicon.ico", "pnmcut 0 0 16 16 {ppm} | ppmtowinicon"},
                      {"pair.ico",
                       "pnmcut 0 0 16 16 {ppm} > {tmp}/a.ppm && pnmcut 0 0 8 8 {ppm} > {tmp}/b.ppm &&"
                       " ppmtowinicon {tmp}/a.ppm {tmp}/b.ppm"}});
}

bool Jp2(const std::string& f) {
  // opj_compress picks a raw codestream or the JP2 box format from the output extension, so each
  // run writes into {tmp} with the wanted suffix and is then copied to standard output. Its
  // messages go to /dev/null, and -n sets the number of resolution levels. With 8x8 tiles the
  // 23x17 source splits into 3x3 tiles.
  return WriteAll(
      f,
      {{"opj.jp2", "opj_compress -n 2 -i {ppm} -o {tmp}/o.jp2 >/dev/null && cat {tmp}/o.jp2"},
       {"opj.j2k", "opj_compress -n 2 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"grey.j2k", "opj_compress -n 1 -i {pgm} -o {tmp}/g.j2k >/dev/null && cat {tmp}/g.j2k"},
       {"lossy.jp2", "opj_compress -n 2 -r 20 -i {ppm} -o {tmp}/l.jp2 >/dev/null && cat {tmp}/l.jp2"},
       {"tiles.j2k", "opj_compress -n 1 -t 8,8 -i {ppm} -o {tmp}/t.j2k >/dev/null && cat {tmp}/t.j2k"},
       {"rpcl.jp2", "opj_compress -n 2 -p RPCL -SOP -EPH -i {ppm} -o {tmp}/r.jp2 >/dev/null && cat {tmp}/r.jp2"},
       // OpenJPEG's other layouts: every progression order, layers, code
       // blocks, precincts, the coding modes, the irreversible
       // transform, tile parts, offsets, subsampling, marker tables.
       {"lrcp_layers.j2k",
        "opj_compress -n 3 -p LRCP -r 40,20,1 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"rlcp.j2k", "opj_compress -n 2 -p RLCP -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"pcrl.j2k",
        "opj_compress -n 2 -p PCRL -c [16,16],[16,16] -i {ppm} -o {tmp}/o.j2k >/dev/null &&"
        " cat {tmp}/o.j2k"},
       {"cprl.j2k", "opj_compress -n 2 -p CPRL -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"small_blocks.j2k", "opj_compress -n 2 -b 4,4 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"modes.j2k", "opj_compress -n 2 -M 63 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"irreversible.jp2", "opj_compress -n 2 -I -q 30 -i {ppm} -o {tmp}/o.jp2 >/dev/null && cat {tmp}/o.jp2"},
       {"no_mct.j2k", "opj_compress -n 2 -mct 0 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"tile_parts.j2k", "opj_compress -n 2 -t 8,8 -TP R -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"offsets.j2k", "opj_compress -n 1 -d 3,5 -T 1,2 -t 8,8 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"subsampled.j2k", "opj_compress -n 1 -s 2,2 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"plt_tlm.j2k", "opj_compress -n 2 -PLT -TLM -t 8,8 -i {ppm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"deep.j2k", "opj_compress -n 2 -i {ppm16} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"},
       {"five_levels.jp2", "opj_compress -n 5 -i {ppm} -o {tmp}/o.jp2 >/dev/null && cat {tmp}/o.jp2"},
       {"comment.j2k", "opj_compress -n 2 -C hello -i {pgm} -o {tmp}/o.j2k >/dev/null && cat {tmp}/o.j2k"}});
}

// RegisterSeedWriter always returns true, so the && chain registers all ten formats; jpeg and tiff
// thereby get a second writer into the same folder.
const bool registered = RegisterSeedWriter("gif", &Gif) && RegisterSeedWriter("png", &Png) &&
                        RegisterSeedWriter("bmp", &Bmp) && RegisterSeedWriter("pcx", &Pcx) &&
                        RegisterSeedWriter("tga", &Tga) && RegisterSeedWriter("jpeg", &Jpeg) &&
                        RegisterSeedWriter("tiff", &Tiff) && RegisterSeedWriter("pnm", &Pnm) &&
                        RegisterSeedWriter("ico", &Ico) && RegisterSeedWriter("jp2", &Jp2);

}  // namespace
