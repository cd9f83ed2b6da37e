// The keep-awake video drawn at build time: a box tree that a strict reader accepts (sizes
// that add up, 'moov' before 'mdat', sample tables and durations that agree, an H.264 stream
// whose parameter sets match its sample entry), the same bytes on every run, and a video
// that Chromium plays muted and inline, in the deck's colour, looping.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { attendreQue, bancDEssai, dossierTemporaire } from './aides.mjs';

function dossierConstruction() {
  const outils = process.env.QM_OUTILS;
  if (!outils) {
    throw new Error('QM_OUTILS must name the build tree\'s tests folder');
  }
  return dirname(outils);
}
const FICHIER = join(dossierConstruction(), 'base', 'web_genere', 'eveil.mp4');
const GENERATEUR = join(dossierConstruction(), 'base', 'qm_video_eveil');

// --- A strict reader of the ISO base media boxes this file may hold. -------------------------

const CONTENEURS = new Set(['moov', 'trak', 'mdia', 'minf', 'dinf', 'stbl', 'edts']);

function type(octets, debut) {
  return String.fromCharCode(...octets.subarray(debut, debut + 4));
}

// The boxes filling [debut, fin) exactly; each box holds its type, its bounds, its payload
// and, for containers, its children.
function boites(octets, debut, fin, chemin = '') {
  const liste = [];
  let p = debut;
  while (p < fin) {
    assert.ok(fin - p >= 8, `${chemin}: ${fin - p} stray bytes at ${p}`);
    const taille = octets.readUInt32BE(p);
    const t = type(octets, p + 4);
    assert.match(t, /^[a-z0-9 ]{4}$/i, `${chemin}: box type at ${p}`);
    assert.ok(taille >= 8 && p + taille <= fin,
      `${chemin}/${t}: size ${taille} at ${p} overruns its parent (ends at ${fin})`);
    const boite = {
      type: t, debut: p, fin: p + taille, contenu: octets.subarray(p + 8, p + taille),
    };
    if (CONTENEURS.has(t)) {
      boite.enfants = boites(octets, p + 8, p + taille, `${chemin}/${t}`);
    }
    liste.push(boite);
    p += taille;
  }
  assert.equal(p, fin, `${chemin}: children do not add up to the parent's size`);
  return liste;
}

function seul(parent, t) {
  const trouves = parent.enfants.filter((b) => b.type === t);
  assert.equal(trouves.length, 1, `exactly one '${t}' in '${parent.type}'`);
  return trouves[0];
}

// A full box's fields after version and flags, read in order.
class Lecteur {
  constructor(octets) {
    this.o = Buffer.from(octets.buffer, octets.byteOffset, octets.length);
    this.p = 0;
  }
  u8() { return this.o.readUInt8(this.p++); }
  u16() { const v = this.o.readUInt16BE(this.p); this.p += 2; return v; }
  u32() { const v = this.o.readUInt32BE(this.p); this.p += 4; return v; }
  sauter(n) { this.p += n; }
  octets(n) { const v = this.o.subarray(this.p, this.p + n); this.p += n; return v; }
  fini() { assert.equal(this.p, this.o.length, 'box fields fill the box exactly'); }
}

function pleine(boite, versionAttendue = 0) {
  const l = new Lecteur(boite.contenu);
  const vd = l.u32();
  assert.equal(vd >>> 24, versionAttendue, `'${boite.type}' version`);
  return { l, drapeaux: vd & 0xFFFFFF };
}

function tableau(boite, champs) {
  const { l } = pleine(boite);
  const n = l.u32();
  const lignes = [];
  for (let i = 0; i < n; i++) lignes.push(champs.map(() => l.u32()));
  l.fini();
  return lignes;
}

// Exp-Golomb fields of an RBSP (emulation prevention bytes removed first).
class Bits {
  constructor(nalSansEntete) {
    const rbsp = [];
    let zeros = 0;
    for (const o of nalSansEntete) {
      if (zeros >= 2 && o === 3) { zeros = 0; continue; }
      rbsp.push(o);
      zeros = o === 0 ? zeros + 1 : 0;
    }
    this.o = rbsp;
    this.n = 0;
  }
  bit() {
    assert.ok(this.n < this.o.length * 8, 'read past the RBSP');
    const b = (this.o[this.n >> 3] >> (7 - (this.n & 7))) & 1;
    this.n++;
    return b;
  }
  u(largeur) { let v = 0; for (let i = 0; i < largeur; i++) v = v * 2 + this.bit(); return v; }
  ue() {
    let zeros = 0;
    while (this.bit() === 0) zeros++;
    assert.ok(zeros < 32);
    return 2 ** zeros - 1 + this.u(zeros);
  }
}

function lireSps(nal) {
  assert.equal(nal[0] & 0x1F, 7, 'an SPS');
  const b = new Bits(nal.subarray(1));
  const profil = b.u(8);
  const contraintes = b.u(8);
  const niveau = b.u(8);
  assert.equal(b.ue(), 0, 'seq_parameter_set_id');
  b.ue();  // log2_max_frame_num_minus4
  const poc = b.ue();
  assert.ok(poc === 0 || poc === 2, `pic_order_cnt_type ${poc}`);
  if (poc === 0) b.ue();
  const references = b.ue();
  b.bit();  // gaps_in_frame_num_value_allowed_flag
  const largeur = (b.ue() + 1) * 16;
  const hauteur = (b.ue() + 1) * 16;
  assert.equal(b.bit(), 1, 'frame_mbs_only_flag');
  b.bit();  // direct_8x8_inference_flag
  assert.equal(b.bit(), 0, 'no cropping');
  return { profil, contraintes, niveau, largeur, hauteur, references, poc };
}

// The whole file read and checked; returns what the playback test compares against.
function verifierMp4(octets) {
  const haut = boites(octets, 0, octets.length);
  assert.deepEqual(haut.map((b) => b.type), ['ftyp', 'moov', 'mdat'],
    'ftyp, then moov before mdat (playable from the first bytes), nothing else');

  const ftyp = new Lecteur(haut[0].contenu);
  const marques = [];
  while (ftyp.p < ftyp.o.length) marques.push(type(ftyp.octets(4), 0));
  ftyp.fini();
  assert.ok(marques[0] === 'isom' || marques[0] === 'mp42', `major brand ${marques[0]}`);
  assert.ok(marques.includes('isom') && marques.includes('avc1'), `compatible brands ${marques}`);

  const moov = haut[1];
  const mdat = haut[2];
  assert.deepEqual(moov.enfants.map((b) => b.type), ['mvhd', 'trak'], 'one track, no audio');

  const mvhd = pleine(seul(moov, 'mvhd')).l;
  mvhd.sauter(8);
  const echelleFilm = mvhd.u32();
  const dureeFilm = mvhd.u32();
  mvhd.sauter(4 + 2 + 10 + 36 + 24);
  assert.equal(mvhd.u32(), 2, 'next_track_ID');
  mvhd.fini();

  const trak = seul(moov, 'trak');
  const tkhdBoite = seul(trak, 'tkhd');
  const { l: tkhd, drapeaux: drapeauxPiste } = pleine(tkhdBoite);
  assert.equal(drapeauxPiste & 3, 3, 'track enabled and in the movie');
  tkhd.sauter(8);
  assert.equal(tkhd.u32(), 1, 'track_ID');
  tkhd.sauter(4);
  const dureePiste = tkhd.u32();
  tkhd.sauter(8 + 4);
  assert.equal(tkhd.u16(), 0, 'no volume on a video track');
  tkhd.sauter(2 + 36);
  const largeurPiste = tkhd.u32() / 65536;
  const hauteurPiste = tkhd.u32() / 65536;
  tkhd.fini();

  const mdia = seul(trak, 'mdia');
  const mdhd = pleine(seul(mdia, 'mdhd')).l;
  mdhd.sauter(8);
  const echelle = mdhd.u32();
  const dureeMedia = mdhd.u32();
  mdhd.sauter(4);
  mdhd.fini();
  const hdlr = pleine(seul(mdia, 'hdlr')).l;
  hdlr.sauter(4);
  assert.equal(type(hdlr.octets(4), 0), 'vide');

  const minf = seul(mdia, 'minf');
  seul(minf, 'vmhd');
  const dref = seul(seul(minf, 'dinf'), 'dref');
  const { l: lDref } = pleine(dref);
  assert.equal(lDref.u32(), 1);
  const url = boites(octets, dref.debut + 16, dref.fin, 'dref');
  assert.equal(url.length, 1);
  assert.equal(url[0].type, 'url ');
  assert.equal(url[0].contenu.readUInt32BE(0) & 1, 1, 'samples in this same file');

  const stbl = seul(minf, 'stbl');
  assert.deepEqual(stbl.enfants.map((b) => b.type).sort(),
    ['stco', 'stsc', 'stsd', 'stss', 'stsz', 'stts']);

  // The sample entry and its decoder configuration.
  const stsd = seul(stbl, 'stsd');
  assert.equal(stsd.contenu.readUInt32BE(4), 1, 'one sample entry');
  const [avc1] = boites(octets, stsd.debut + 16, stsd.fin, 'stsd');
  assert.equal(avc1.type, 'avc1');
  const entree = new Lecteur(avc1.contenu);
  entree.sauter(6);
  assert.equal(entree.u16(), 1, 'data_reference_index');
  entree.sauter(16);
  const largeur = entree.u16();
  const hauteur = entree.u16();
  entree.sauter(4 + 4 + 4);
  assert.equal(entree.u16(), 1, 'frame_count');
  entree.sauter(32);
  assert.equal(entree.u16(), 0x18, 'depth');
  assert.equal(entree.u16(), 0xFFFF);
  const extensions = boites(octets, avc1.debut + 8 + entree.p, avc1.fin, 'avc1');
  const avcCBoite = extensions.find((b) => b.type === 'avcC');
  assert.ok(avcCBoite, 'an avcC box');
  const avcC = new Lecteur(avcCBoite.contenu);
  assert.equal(avcC.u8(), 1, 'configurationVersion');
  const config = { profil: avcC.u8(), contraintes: avcC.u8(), niveau: avcC.u8() };
  const longueurTaille = (avcC.u8() & 3) + 1;
  const nSps = avcC.u8();
  assert.equal(nSps & 0xE0, 0xE0, 'reserved bits set');
  assert.equal(nSps & 0x1F, 1, 'one SPS');
  const sps = lireSps(avcC.octets(avcC.u16()));
  assert.equal(avcC.u8(), 1, 'one PPS');
  const pps = avcC.octets(avcC.u16());
  assert.equal(pps[0] & 0x1F, 8, 'a PPS');
  avcC.fini();
  assert.deepEqual(config,
    { profil: sps.profil, contraintes: sps.contraintes, niveau: sps.niveau },
    'avcC repeats the SPS profile, constraints and level');
  assert.equal(sps.profil, 66, 'Baseline');
  assert.equal(sps.contraintes & 0xC0, 0xC0, 'constraint_set0 and 1: Constrained Baseline');
  assert.ok(sps.niveau <= 13, `level ${sps.niveau / 10}`);
  assert.deepEqual([largeur, hauteur], [sps.largeur, sps.hauteur], 'entry size is the SPS size');
  assert.deepEqual([largeurPiste, hauteurPiste], [largeur, hauteur], 'track size');

  // Sample tables that agree with one another and with the durations.
  const stts = tableau(seul(stbl, 'stts'), ['compte', 'duree']);
  const nEchantillons = stts.reduce((s, [n]) => s + n, 0);
  const dureeEchantillons = stts.reduce((s, [n, d]) => s + n * d, 0);
  const stszBoite = pleine(seul(stbl, 'stsz')).l;
  const tailleCommune = stszBoite.u32();
  assert.equal(stszBoite.u32(), nEchantillons, 'stsz and stts count the same samples');
  const tailles = [];
  for (let i = 0; i < nEchantillons; i++) {
    tailles.push(tailleCommune || stszBoite.u32());
  }
  stszBoite.fini();
  const stsc = tableau(seul(stbl, 'stsc'), ['premier', 'parMorceau', 'entree']);
  const stco = tableau(seul(stbl, 'stco'), ['position']).map(([p]) => p);
  assert.equal(stsc[0][0], 1);
  const parMorceau = stco.map((_, i) => {
    let ligne = stsc[0];
    for (const l of stsc) if (l[0] <= i + 1) ligne = l;
    assert.equal(ligne[2], 1, 'sample_description_index');
    return ligne[1];
  });
  assert.equal(parMorceau.reduce((s, n) => s + n, 0), nEchantillons, 'stsc covers every sample');
  const positions = [];
  let k = 0;
  stco.forEach((debut, i) => {
    let p = debut;
    for (let j = 0; j < parMorceau[i]; j++, k++) {
      positions.push(p);
      p += tailles[k];
    }
  });
  const debutDonnees = mdat.debut + 8;
  assert.equal(positions[0], debutDonnees, 'the first sample opens mdat');
  positions.forEach((p, i) => {
    assert.ok(p >= debutDonnees && p + tailles[i] <= mdat.fin, `sample ${i + 1} inside mdat`);
    if (i > 0) assert.equal(p, positions[i - 1] + tailles[i - 1], 'samples back to back');
  });
  assert.equal(positions.at(-1) + tailles.at(-1), mdat.fin, 'the samples fill mdat');

  assert.ok(echelle > 0 && echelleFilm > 0);
  assert.equal(dureeMedia, dureeEchantillons, 'mdhd duration is the samples\' total');
  assert.equal(dureePiste * echelle, dureeMedia * echelleFilm, 'tkhd duration');
  assert.equal(dureeFilm, dureePiste, 'mvhd duration');
  const secondes = dureeMedia / echelle;
  assert.ok(secondes >= 1 && secondes <= 2, `lasts ${secondes} s`);

  // Each sample: length-prefixed NAL units filling it exactly, one picture each; the sync
  // samples are exactly the IDR pictures and the first is one.
  const synchro = tableau(seul(stbl, 'stss'), ['numero']).map(([n]) => n);
  const idr = [];
  positions.forEach((p, i) => {
    let q = p;
    const types = [];
    while (q < p + tailles[i]) {
      let n = 0;
      for (let j = 0; j < longueurTaille; j++) n = n * 256 + octets[q + j];
      q += longueurTaille;
      assert.ok(n > 0 && q + n <= p + tailles[i], `NAL unit inside sample ${i + 1}`);
      const unite = octets.subarray(q, q + n);
      assert.equal(unite[0] & 0x80, 0, 'forbidden_zero_bit');
      for (let j = 2; j < n; j++) {
        assert.ok(!(unite[j - 2] === 0 && unite[j - 1] === 0 && unite[j] <= 3),
          `no start code emulated in sample ${i + 1}`);
      }
      types.push(unite[0] & 0x1F);
      q += n;
    }
    assert.equal(q, p + tailles[i], `sample ${i + 1} is filled by its NAL units`);
    const images = types.filter((t) => t === 1 || t === 5);
    assert.equal(images.length, 1, `one picture in sample ${i + 1} (${types})`);
    if (images[0] === 5) idr.push(i + 1);
  });
  assert.equal(idr[0], 1, 'starts with an IDR picture');
  assert.deepEqual(synchro, idr, 'stss lists the IDR pictures');

  return { largeur, hauteur, secondes };
}

test('the video\'s boxes are consistent and it is the same on every build', () => {
  const octets = readFileSync(FICHIER);
  assert.ok(octets.length >= 200 && octets.length <= 8192, `${octets.length} bytes`);
  const { largeur, hauteur, secondes } = verifierMp4(octets);
  console.log(`eveil.mp4: ${octets.length} bytes, ${largeur}x${hauteur}, ${secondes} s`);

  const dossier = dossierTemporaire();
  try {
    for (const nom of ['a.mp4', 'b.mp4']) {
      execFileSync(GENERATEUR, [join(dossier, nom)]);
      assert.ok(readFileSync(join(dossier, nom)).equals(octets), `${nom}: same bytes`);
    }
  } finally {
    rmSync(dossier, { recursive: true, force: true });
  }
});

test('the strict reader refuses a box tree whose sizes do not add up', () => {
  // The reader above is what vouches for the file: it must catch a wrong size.
  const octets = Buffer.from(readFileSync(FICHIER));
  const moov = octets.readUInt32BE(0);  // ftyp's size is where moov starts
  const plusLong = Buffer.from(octets);
  plusLong.writeUInt32BE(plusLong.readUInt32BE(moov) + 4, moov);
  assert.throws(() => verifierMp4(plusLong), /size|add up|overrun|stray/);
  const stco = octets.indexOf('stco') + 12;
  const decale = Buffer.from(octets);
  decale.writeUInt32BE(decale.readUInt32BE(stco) + 1, stco);
  assert.throws(() => verifierMp4(decale), /opens mdat/);
});

// --- Playback in Chromium, served from loopback as the program serves its files. -----------

const banc = bancDEssai(null);

// A page holding the video as the tablet page makes it: muted, inline, looping, no controls.
const PAGE = `<!doctype html><meta charset="utf-8"><title>eveil</title>
<video id="v" muted playsinline loop src="/eveil.mp4"></video>`;

async function servir(plages) {
  const octets = readFileSync(FICHIER);
  const serveur = createServer((requete, reponse) => {
    if (requete.url === '/') {
      reponse.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      reponse.end(PAGE);
      return;
    }
    if (requete.url !== '/eveil.mp4') {
      reponse.writeHead(404);
      reponse.end();
      return;
    }
    const plage = plages && /^bytes=(\d+)-(\d*)$/.exec(requete.headers.range || '');
    if (plage) {
      const debut = Number(plage[1]);
      const fin = Math.min(plage[2] ? Number(plage[2]) : octets.length - 1, octets.length - 1);
      reponse.writeHead(206, {
        'Content-Type': 'video/mp4', 'Accept-Ranges': 'bytes',
        'Content-Range': `bytes ${debut}-${fin}/${octets.length}`,
      });
      reponse.end(octets.subarray(debut, fin + 1));
      return;
    }
    reponse.writeHead(200, { 'Content-Type': 'video/mp4', 'Content-Length': octets.length });
    reponse.end(octets);
  });
  await new Promise((fin) => serveur.listen(0, '127.0.0.1', fin));
  return serveur;
}

for (const { nom, plages } of [
  { nom: 'with byte ranges', plages: true },
  { nom: 'as one whole answer', plages: false },
]) {
  test(`Chromium plays the video muted and inline and loops it, served ${nom}`, async () => {
    const serveur = await servir(plages);
    const contexte = await banc.navigateur.newContext();
    try {
      const page = await contexte.newPage();
      const erreurs = [];
      page.on('pageerror', (e) => erreurs.push(String(e)));
      await page.goto(`http://127.0.0.1:${serveur.address().port}/`);
      assert.equal(await page.evaluate(
        () => document.createElement('video').canPlayType('video/mp4; codecs="avc1.42C00A"')),
      'probably');

      // Muted, a video may start without a gesture; the loop is watched from the page.
      await page.evaluate(() => {
        const v = document.getElementById('v');
        window.suivi = { boucles: 0, plusLoin: 0, erreur: null };
        v.addEventListener('timeupdate', () => {
          if (v.currentTime + 0.2 < window.suivi.plusLoin) window.suivi.boucles++;
          window.suivi.plusLoin = v.currentTime;
        });
        v.addEventListener('error', () => { window.suivi.erreur = v.error && v.error.code; });
        return v.play();
      });
      const etat = await page.evaluate(() => {
        const v = document.getElementById('v');
        return {
          muet: v.muted, boucle: v.loop, enLigne: v.playsInline, duree: v.duration,
          largeur: v.videoWidth, hauteur: v.videoHeight, audio: v.audioTracks?.length ?? 0,
        };
      });
      const { duree, ...proprietes } = etat;
      assert.deepEqual(proprietes,
        { muet: true, boucle: true, enLigne: true, largeur: 32, hauteur: 32, audio: 0 });
      assert.ok(Math.abs(duree - 2) < 0.05, `duration ${duree}`);

      await attendreQue(() => page.evaluate(() => {
        const v = document.getElementById('v');
        return v.readyState >= 2 && v.currentTime > 0.3 && !v.paused;
      }), { quoi: 'the video playing', delai: 10000 });

      // The whole picture is the deck's background colour.
      const pixels = await page.evaluate(() => {
        const v = document.getElementById('v');
        const toile = document.createElement('canvas');
        toile.width = v.videoWidth;
        toile.height = v.videoHeight;
        const c = toile.getContext('2d');
        c.drawImage(v, 0, 0);
        return Array.from(c.getImageData(0, 0, toile.width, toile.height).data);
      });
      const attendu = [0x16, 0x23, 0x1F, 255];
      for (let p = 0; p < pixels.length; p += 4) {
        const pixel = pixels.slice(p, p + 4);
        assert.ok(pixel.every((v, i) => Math.abs(v - attendu[i]) <= 4),
          `pixel ${p / 4}: ${pixel} is not the deck's ${attendu}`);
      }

      // Past its two seconds, it starts again rather than ending.
      await attendreQue(() => page.evaluate(() => window.suivi.boucles >= 2),
        { quoi: 'two loops', delai: 15000 });
      const { images, ...fin } = await page.evaluate(() => {
        const v = document.getElementById('v');
        return {
          termine: v.ended, enPause: v.paused, erreur: window.suivi.erreur,
          code: v.error && v.error.code,
          images: v.getVideoPlaybackQuality().totalVideoFrames,
        };
      });
      assert.deepEqual(fin, { termine: false, enPause: false, erreur: null, code: null });
      assert.ok(images >= 8, `${images} frames shown`);
      assert.deepEqual(erreurs, []);
    } finally {
      await contexte.close();
      await new Promise((fin) => serveur.close(fin));
    }
  });
}
