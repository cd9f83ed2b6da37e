// Screenshots of the tablet page for a person to look at, on two iPad orientations and a phone:
// the deck on one page and on several, a notice with a key held down, the pairing keypad (with
// digits, then with a refused code; small phones held either way too) and the sleep screen. The real binary serves the page and a
// small stand-in for Home Assistant gives its keys lit, dim and unavailable states.
// Then the settings page, wide (two columns), narrow (one) and on a phone, in English and in
// French: as it opens, with a key being edited, and with a refusal on show; and the first
// screen of a fresh start (no tablet yet) at 1280×800 and 390×844. Last, a deck with pictures
// on its keys at every size, and the editor of a key with its picture and its open app list.
// Run as root, everything runs in a network namespace of its own with a private address, so
// that the pairing step shows an address and its QR code; elsewhere it says "no network found".
//
//   QM_BINAIRE=build/…/quillmarsh node tests/web/captures.mjs FOLDER   (or QM_CAPTURES=FOLDER)
//
// Not a test: it prints what it measured (boxes that overflow, fonts that did not load) and
// fails only when it cannot take the pictures.
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  attendreQue, centre, dossierApplications, dossierTemporaire, Doigt, ecrireReglages, envoyerImage,
  EspaceReseau,
  lancerNavigateur, ouvrirPageReglages, ouvrirTablette, pastillePng, png, Serveur, touche,
} from './aides.mjs';

const TAILLES = [
  { largeur: 1024, hauteur: 768 },
  { largeur: 768, hauteur: 1024 },
  { largeur: 375, hauteur: 667 },
];

// Small phones held either way, where the pairing keypad and the notice are tightest.
const TELEPHONES = [
  { largeur: 320, hauteur: 568 },
  { largeur: 568, hauteur: 320 },
];

// The widest English clock text, on a long date; UTC so that it reads the same everywhere.
const HEURE_VEILLE = new Date(Date.UTC(2023, 8, 27, 12, 58, 0));

const ETATS_MAISON = {
  'light.salon': { entity_id: 'light.salon', state: 'on', attributes: {} },
  'light.porche': { entity_id: 'light.porche', state: 'unavailable', attributes: {} },
  'switch.cafe': { entity_id: 'switch.cafe', state: 'off', attributes: {} },
  'sensor.salon': {
    entity_id: 'sensor.salon', state: '21.5', attributes: { unit_of_measurement: '°C' },
  },
  // cover.garage is on a key but unknown to Home Assistant: no state at all.
};

const application = (id, place, libelle, couleur) => ({
  id, place, libelle, couleur, action: { type: 'application', chemin: '/bin/sh', nom: libelle },
});

// Every colour, every kind of key, every timer phase and every device state over two pages.
const BUREAU = {
  nom: 'Desk',
  touches: [
    touche.raccourci('copier', 0, 'Copy'),
    touche.raccourci('capture', 1, 'Screenshot', 'bleu'),
    application('editeur', 2, 'Text editor', 'noir'),
    touche.son('plus', 3, 'Louder', 'plus'),
    touche.son('moins', 4, 'Quieter', 'moins'),
    touche.son('muet', 5, 'Mute', 'muet', 'rouge'),
    touche.son('lecture', 6, 'Play', 'lecture', 'vert'),
    touche.minuteur('the', 7, 'Tea', 300),
    touche.minuteur('oeuf', 8, 'Boiled egg', 420, 'bleu'),
    touche.minuteur('pates', 9, 'Pasta', 1, 'rouge'),
    touche.maison('lampe', 10, 'Living room lamp', 'light.salon', 'ambre'),
    touche.maison('porche', 11, 'Porch light', 'light.porche', 'vert'),
  ],
};

const PAGES = [
  BUREAU,
  {
    nom: 'Music & home',
    touches: [
      touche.son('precedent', 0, 'Previous', 'precedent'),
      touche.son('suivant', 1, 'Next', 'suivant'),
      touche.maison('cafe', 2, 'Coffee machine', 'switch.cafe', 'bleu'),
      touche.maison('temperature', 3, 'Temperature', 'sensor.salon', 'noir'),
      touche.maison('garage', 4, 'Garage door', 'cover.garage', 'ivoire'),
      touche.minuteur('pomodoro', 5, 'Pomodoro', 1500, 'vert'),
      touche.minuteur('four', 6, 'Oven', 5400, 'rouge'),
      touche.raccourci('mot', 7, 'Internationalisation'),
      touche.raccourci('projecteur', 9, 'Presentation mode', 'ambre'),
      application('navigateur', 11, 'Web browser', 'bleu'),
    ],
  },
  { nom: 'Kitchen', touches: [touche.minuteur('riz', 0, 'Rice', 900)] },
  { nom: 'Presentation', touches: [touche.raccourci('suivante', 0, 'Next slide', 'bleu')] },
  { nom: 'Living room', touches: [touche.maison('lampe2', 0, 'Lamp', 'light.salon', 'ambre')] },
];

function dossierDeSortie() {
  const dossier = process.argv[2] || process.env.QM_CAPTURES;
  if (!dossier) {
    throw new Error('usage: QM_BINAIRE=… node captures.mjs FOLDER (or QM_CAPTURES=FOLDER)');
  }
  return resolve(dossier);
}

function demarrerMaison() {
  const s = createServer((req, res) => {
    const repondre = (statut, corps) => {
      res.writeHead(statut, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(corps));
    };
    if (req.method === 'GET' && req.url === '/api/states') {
      repondre(200, Object.values(ETATS_MAISON));
    } else if (req.method === 'GET' && req.url.startsWith('/api/states/')) {
      const e = ETATS_MAISON[req.url.slice('/api/states/'.length)];
      repondre(e ? 200 : 404, e || { message: 'Entity not found.' });
    } else {
      repondre(404, { message: 'Not found.' });
    }
  });
  return new Promise((fin) => s.listen(0, '127.0.0.1', () => fin(s)));
}

// What a person would call broken, measured in the page: boxes leaving the window or their
// key, text wider than its box, and the two B612 faces not loaded from the binary.
async function mesurer(page) {
  await page.evaluate(() => Promise.all([
    document.fonts.load('16px B612'), document.fonts.load('bold 16px B612')]));
  return page.evaluate(() => {
    const problemes = [];
    const cache = (el) => /(^|\s)cache(\s|$)/.test(el.className);
    const nom = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${el.className}` +
      ` "${el.textContent.slice(0, 30)}"`;
    const faces = [];
    document.fonts.forEach((f) => faces.push(f));
    for (const [graisse, noms] of [['regular', ['normal', '400']], ['bold', ['bold', '700']]]) {
      if (!faces.some((f) => f.family.replace(/"/g, '') === 'B612' && noms.includes(f.weight) &&
        f.status === 'loaded')) {
        problemes.push(`B612 ${graisse} is not loaded`);
      }
    }
    const racines = ['appairage', 'veille'].map((id) => document.getElementById(id))
      .filter((el) => !cache(el));
    if (!racines.length) {
      racines.push(document.getElementById('plateau'));
    }
    const message = document.getElementById('message');
    if (!cache(message)) {
      racines.push(message);
    }
    const dehors = (r, c) => r.left < c.left - 1 || r.top < c.top - 1 || r.right > c.right + 1 ||
      r.bottom > c.bottom + 1;
    const fenetre = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
    for (const racine of racines) {
      for (const el of [racine, ...racine.querySelectorAll('*')]) {
        const r = el.getBoundingClientRect();
        if (!r.width && !r.height) {
          continue;
        }
        const touche = el.closest('.touche');
        if (touche && touche !== el && dehors(r, touche.getBoundingClientRect())) {
          problemes.push(`${nom(el)} leaves its key`);
        } else if (dehors(r, fenetre)) {
          const coins = [r.left, r.top, r.right, r.bottom].map(Math.round);
          problemes.push(`${nom(el)} leaves the window: ${coins.slice(0, 2)} to ${coins.slice(2)}`);
        }
        if (el.children.length === 0 && el.textContent && el.scrollWidth > el.clientWidth + 1 &&
          getComputedStyle(el).display !== 'inline') {
          problemes.push(`${nom(el)} is wider than its box: ${el.scrollWidth} > ${el.clientWidth}`);
        }
      }
    }
    return problemes;
  });
}

async function capturer(tablette, dossier, { largeur, hauteur }, nom) {
  const problemes = await mesurer(tablette.page);
  const fichier = join(dossier, `${largeur}x${hauteur}-${nom}.png`);
  await tablette.page.screenshot({ path: fichier });
  const { violations, erreurs } = await tablette.problemes();
  problemes.push(...violations.map((v) => `policy violation: ${v}`),
    ...erreurs.map((e) => `script error: ${e}`));
  console.log(`${fichier}${problemes.length ? '' : ': nothing overflows'}`);
  for (const p of problemes) {
    console.log(`  ${p}`);
  }
}

async function appuyer(serveur, jeton, id, long = false) {
  const { statut, texte } = await serveur.requete('POST', '/api/appui',
    { corps: { id, long }, entetes: { 'X-Jeton': jeton } });
  if (statut !== 200) {
    throw new Error(`press on ${id} answered ${statut}: ${texte}`);
  }
}

async function toucheDeVue(serveur, jeton, id) {
  const { json } = await serveur.requete('GET', '/api/etat?version=0',
    { entetes: { 'X-Jeton': jeton } });
  for (const p of json.pages) {
    for (const t of p.touches) {
      if (t.id === id) {
        return t;
      }
    }
  }
  return {};
}

// The deck is drawn and the refresh thread has brought the devices' states.
async function attendreDeck(tablette) {
  await tablette.attendrePlateau();
  await tablette.page.locator('#plateau .detail', { hasText: /^On$/ }).first()
    .waitFor({ timeout: 15000 });
}

const TAILLES_REGLAGES = [
  { largeur: 1280, hauteur: 800 },
  { largeur: 800, hauteur: 1000 },
  { largeur: 390, hauteur: 844 },
];

// What would look broken on the settings page: boxes wider than the window, text cut by its
// box, names spilling out of their key, and the fonts not loaded.
async function mesurerReglages(page) {
  await page.evaluate(() => Promise.all([
    document.fonts.load('16px B612'), document.fonts.load('bold 16px B612')]));
  return page.evaluate(() => {
    const problemes = [];
    const nom = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}` +
      `${el.className && typeof el.className === 'string' ? `.${el.className}` : ''}` +
      ` "${el.textContent.trim().slice(0, 30)}"`;
    const faces = [];
    document.fonts.forEach((f) => faces.push(f));
    for (const [graisse, noms] of [['regular', ['normal', '400']], ['bold', ['bold', '700']]]) {
      if (!faces.some((f) => f.family.replace(/"/g, '') === 'B612' && noms.includes(f.weight) &&
        f.status === 'loaded')) {
        problemes.push(`B612 ${graisse} is not loaded`);
      }
    }
    if (document.documentElement.scrollWidth > innerWidth) {
      problemes.push(`the page scrolls sideways: ${document.documentElement.scrollWidth} px`);
    }
    for (const el of document.body.querySelectorAll('*')) {
      const r = el.getBoundingClientRect();
      if (!r.width && !r.height) {
        continue;
      }
      if (r.right > innerWidth + 1 || r.left < -1) {
        problemes.push(`${nom(el)} leaves the window: ${Math.round(r.left)} to` +
          ` ${Math.round(r.right)}`);
      }
      const case_ = el.closest('#touches button');
      if (case_ && case_ !== el) {
        const c = case_.getBoundingClientRect();
        if (r.left < c.left - 1 || r.right > c.right + 1 || r.bottom > c.bottom + 1) {
          problemes.push(`${nom(el)} leaves its key`);
        }
      }
      const feuille = el.children.length === 0 && el.textContent.trim() &&
        !['INPUT', 'SELECT', 'OPTION', 'TEXTAREA'].includes(el.tagName);
      if (feuille && getComputedStyle(el).display !== 'inline' &&
        el.scrollWidth > el.clientWidth + 1) {
        problemes.push(`${nom(el)} is wider than its box: ${el.scrollWidth} > ${el.clientWidth}`);
      }
    }
    return problemes;
  });
}

// The whole page, or with `fenetre` only what the window shows (a sticky notice stays at the
// top of the window, which a picture of the whole page would put somewhere in its middle).
async function capturerReglages(onglet, dossier, { largeur, hauteur }, nom,
  { fenetre = false } = {}) {
  const problemes = await mesurerReglages(onglet.page);
  const fichier = join(dossier, `${largeur}x${hauteur}-reglages-${nom}.png`);
  await onglet.page.screenshot({ path: fichier, fullPage: !fenetre });
  const { violations, erreurs } = await onglet.problemes();
  problemes.push(...violations.map((v) => `policy violation: ${v}`),
    ...erreurs.map((e) => `script error: ${e}`));
  console.log(`${fichier}${problemes.length ? '' : ': nothing overflows'}`);
  for (const p of problemes) {
    console.log(`  ${p}`);
  }
}

// The settings page of a deck with every kind of key, two paired tablets and Home Assistant
// connected, in each language and size.
async function capturesReglages(dossier, navigateur, maison) {
  const donnees = dossierTemporaire();
  ecrireReglages(donnees, { pages: PAGES });
  const serveur = new Serveur({ dossier: donnees });
  serveur.dossierAEffacer = true;
  try {
    await serveur.demarrer();
    const { statut, texte } = await serveur.reglages('POST', '/maison',
      { url: `http://127.0.0.1:${maison.address().port}`, jeton: 'jeton-de-capture' });
    if (statut !== 200) {
      throw new Error(`connecting Home Assistant answered ${statut}: ${texte}`);
    }
    for (const agent of ['Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X)',
      'Mozilla/5.0 (Linux; Android 9; SM-T510)']) {
      const code = await serveur.codeAppairage();
      await serveur.requete('POST', '/api/appairer',
        { corps: { code }, entetes: { 'User-Agent': agent } });
    }
    if (!(await serveur.vueReglages()).adresses.length) {
      console.log('no private address here: the settings pictures show "no network found"');
    }
    for (const langue of ['en', 'fr']) {
      await serveur.reglages('POST', '/langue', { langue });
      for (const taille of TAILLES_REGLAGES) {
        const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
        try {
          const { page } = onglet;
          if ((await serveur.vueReglages()).adresses.length) {
            await page.locator('#qr svg').waitFor();
          }
          await capturerReglages(onglet, dossier, taille, langue);

          // A shortcut key half recorded: the boxes of Ctrl and Shift, then S.
          await page.locator('#touches button').nth(1).click();
          const champ = onglet.editeur().getByLabel(langue === 'fr' ? 'Touche' : 'Key',
            { exact: true });
          await champ.click();
          await page.keyboard.press('Control+Shift+KeyS');
          await onglet.editeur().locator('input[type="radio"]').nth(4).check();
          await capturerReglages(onglet, dossier, taille, `${langue}-touche`);

          // A timer of no time at all: the server refuses it and the error stays on show.
          await page.locator('#touches button').nth(7).click();
          for (const n of [0, 1]) {
            await onglet.editeur().locator('input[type="number"]').nth(n).fill('0');
          }
          await onglet.enregistrerTouche();
          await page.locator('#avis.erreur:not([hidden])').waitFor();
          await capturerReglages(onglet, dossier, taille, `${langue}-avis`, { fenetre: true });
        } finally {
          await onglet.fermer();
        }
      }
    }
  } finally {
    await serveur.nettoyer();
  }
}

// What a newcomer sees first: a fresh start (the default deck, no tablet paired yet), in the
// window only, wide and on a phone, in each language.
const PREMIERS_ECRANS = [
  { largeur: 1280, hauteur: 800 },
  { largeur: 390, hauteur: 844 },
];

async function capturesPremierEcran(dossier, navigateur) {
  for (const langue of ['en', 'fr']) {
    const serveur = new Serveur({ langue });
    try {
      await serveur.demarrer();
      const avecAdresse = (await serveur.vueReglages()).adresses.length > 0;
      for (const taille of PREMIERS_ECRANS) {
        const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
        try {
          if (avecAdresse) {
            await onglet.page.locator('#qr svg').waitFor();
          }
          await capturerReglages(onglet, dossier, taille, `premier-${langue}`, { fenetre: true });
        } finally {
          await onglet.fermer();
        }
      }
    } finally {
      await serveur.nettoyer();
    }
  }
}

// Every picture drawn by `selecteur` (an img, or a box with a background) has loaded.
function imagesChargees(page, selecteur) {
  return page.evaluate((sel) => Promise.all([...document.querySelectorAll(sel)].map((el) => {
    const adresse = el.tagName === 'IMG' ? el.src
      : (/url\("?([^")]+)"?\)/.exec(getComputedStyle(el).backgroundImage) || [])[1];
    if (!adresse) {
      return null;
    }
    const image = new Image();
    image.src = adresse;
    return image.decode().catch(() => null);
  })), selecteur);
}

// A deck with pictures: round, wide and tall ones on keys of every kind, on one page and on
// several, at tablet and phone sizes; then the editor of a key with its picture.
async function capturesImages(dossier, navigateur) {
  // An app with an icon in the hicolor theme, for a key that wears its app's icon.
  const apps = dossierApplications([
    { nom: 'Painter', fichier: 'painter.desktop', systeme: true, extra: 'Icon=qm-painter\n' },
    // More, most without an icon, for the open app list with its filter.
    ...['Calculator', 'Calendar', 'Éditeur de texte', 'Files', 'Internationalisation Studio', 'Mail',
      'Maps', 'Music', 'Notes', 'Terminal', 'Weather', 'Web browser'].map((nom, i) => (
      { nom, fichier: `app${i}.desktop`, systeme: true, extra: i % 4 ? '' : 'Icon=qm-painter\n' })),
  ]);
  const theme = join(apps.env.XDG_DATA_DIRS, 'icons', 'hicolor', '128x128', 'apps');
  mkdirSync(theme, { recursive: true });
  writeFileSync(join(theme, '..', '..', 'index.theme'),
    '[Icon Theme]\nName=Hicolor\nDirectories=128x128/apps\n\n[128x128/apps]\nSize=128\nType=Fixed\n');
  writeFileSync(join(theme, 'qm-painter.png'), pastillePng(128, [242, 165, 22]));
  const serveur = new Serveur({ env: apps.env });
  try {
    await serveur.demarrer();
    const { json: listees } = await serveur.reglages('GET', '/applications');
    const painter = (Array.isArray(listees) ? listees : []).find((a) => a.nom === 'Painter');
    const rayures = (largeur, hauteur, couleurs) => png(largeur, hauteur, (x, y) => {
      const bande = largeur >= hauteur ? Math.floor((x * couleurs.length) / largeur)
        : Math.floor((y * couleurs.length) / hauteur);
      return [...couleurs[bande], 255];
    });
    const images = [
      pastillePng(128, [220, 60, 30]),
      rayures(180, 90, [[242, 165, 22], [237, 239, 230], [192, 48, 30]]),
      rayures(60, 140, [[43, 118, 74], [242, 165, 22]]),
      pastillePng(96, [40, 160, 90]),
      pastillePng(256, [120, 60, 200]),
      rayures(120, 120, [[22, 35, 31], [242, 165, 22], [22, 35, 31]]),
    ];
    const noms = [];
    for (const octets of images) {
      noms.push(await envoyerImage(serveur, octets));
    }
    const avec = (t, i) => ({ ...t, image: noms[i % noms.length] });
    const premiere = {
      nom: 'Pictures',
      touches: [
        avec(touche.raccourci('copier', 0, 'Copy'), 0),
        avec(touche.raccourci('drapeau', 1, 'Wide flag', 'bleu'), 1),
        avec(touche.raccourci('haut', 2, 'Tall', 'noir'), 2),
        avec(touche.son('lecture', 3, 'Play', 'lecture', 'vert'), 3),
        touche.son('plus', 4, 'Louder', 'plus'),
        avec(touche.minuteur('the', 5, 'Tea', 300), 4),
        avec(touche.raccourci('mot', 6, 'Internationalisation'), 5),
        avec(touche.raccourci('projecteur', 7, 'Presentation mode', 'ambre'), 0),
        touche.raccourci('sans', 8, 'No picture', 'rouge'),
        painter?.icone
          ? { id: 'peintre', place: 9, libelle: 'Painter', couleur: 'noir', image: painter.icone,
            action: { type: 'application', chemin: painter.chemin, nom: 'Painter' } }
          : avec(application('editeur', 9, 'Text editor', 'noir'), 3),
        avec(touche.raccourci('capture', 10, 'Screenshot', 'bleu'), 1),
        avec(touche.raccourci('coller', 11, 'Paste', 'ivoire'), 2),
      ],
    };
    const autre = { nom: 'Second', touches: [avec(touche.raccourci('suivante', 0, 'Next slide', 'bleu'), 4)] };
    const jeton = await serveur.appairer();
    for (const [pages, nom] of [[[premiere], 'images'], [[premiere, autre], 'images-pages']]) {
      await serveur.changerPages(pages);
      for (const taille of [...TAILLES, ...TELEPHONES]) {
        const tablette = await ouvrirTablette(navigateur, serveur, { ...taille, toucher: true, jeton });
        try {
          await tablette.attendrePlateau();
          await imagesChargees(tablette.page, '#plateau .image');
          await capturer(tablette, dossier, taille, nom);
        } finally {
          await tablette.fermer();
        }
      }
    }
    for (const taille of PREMIERS_ECRANS) {
      const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
      try {
        await onglet.page.locator('#touches button').nth(1).click();
        await onglet.page.locator('#apercu-image').waitFor();
        await imagesChargees(onglet.page, '#touches img, #editeur img');
        await capturerReglages(onglet, dossier, taille, 'images');
        if (!painter?.icone) {
          console.log('the app list gives no icons here: no picture of a key with its app\'s icon');
          continue;
        }
        await onglet.page.locator('#touches button').nth(9).click();
        await onglet.page.locator('#editeur .icone-app').waitFor();
        await onglet.page.locator('#image option[value="icone"]').waitFor({ state: 'attached' });
        await imagesChargees(onglet.page, '#touches img, #editeur img');
        await capturerReglages(onglet, dossier, taille, 'images-app', { fenetre: true });
        await onglet.page.locator('#editeur .bascule-apps').click();
        await imagesChargees(onglet.page, '#editeur .grille-apps img');
        await capturerReglages(onglet, dossier, taille, 'images-apps');
      } finally {
        await onglet.fermer();
      }
    }
  } finally {
    await serveur.nettoyer();
    apps.effacer();
  }
}

// Arranging the deck, wide and narrow: a key dragged over another, its copy under the mouse,
// and the question an import asks before it replaces the pages.
async function capturesArrangement(dossier, navigateur) {
  const donnees = dossierTemporaire();
  ecrireReglages(donnees, { pages: PAGES });
  const serveur = new Serveur({ dossier: donnees });
  serveur.dossierAEffacer = true;
  const fichier = join(donnees, 'quillmarsh-2024-05-01.json');
  writeFileSync(fichier, JSON.stringify({ format: 'quillmarsh-deck', version: 1, images: {}, pages: [BUREAU] }));
  try {
    await serveur.demarrer();
    for (const taille of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
      const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
      try {
        const { page } = onglet;
        // The grid at the top of the window: until a tablet pairs, pairing comes first.
        await page.locator('#t-grille').evaluate((h) => h.scrollIntoView());
        const a = await centre(onglet.caseN(1));
        const b = await centre(onglet.caseN(6));
        await page.mouse.move(a.x, a.y);
        await page.mouse.down();
        await page.mouse.move(b.x - 12, b.y + 10, { steps: 8 });
        await capturerReglages(onglet, dossier, taille, 'glisser', { fenetre: true });
        await page.keyboard.press('Escape');
        await page.mouse.up();
        const choix = page.waitForEvent('filechooser');
        await page.locator('#arrangement [data-geste="importer"]').click();
        await (await choix).setFiles(fichier);
        await page.locator('dialog.question').waitFor({ state: 'visible' });
        await capturerReglages(onglet, dossier, taille, 'importer', { fenetre: true });
      } finally {
        await onglet.fermer();
      }
    }
  } finally {
    await serveur.nettoyer();
  }
}

// The editors of the keys that open an address, type a text and do several actions, wide
// and on a phone, in each language; the list with a step's pause refused.
async function capturesSortes(dossier, navigateur) {
  const donnees = dossierTemporaire();
  const etapes = [
    { pause: 0, action: { type: 'raccourci', code: 'KeyL', affichage: 'L',
      modificateurs: { ctrl: true, alt: false, maj: false, meta: false } } },
    { pause: 5, action: { type: 'texte', texte: 'https://quillmarsh.org\n' } },
    { pause: 20, action: { type: 'son', commande: 'muet' } },
  ];
  ecrireReglages(donnees, { pages: [{ nom: 'Desk', touches: [
    { id: 'site', place: 0, libelle: 'Our site', couleur: 'bleu',
      action: { type: 'adresse', adresse: 'https://www.quillmarsh.org/install' } },
    { id: 'dossier', place: 1, libelle: 'Invoices', couleur: 'ivoire',
      action: { type: 'adresse', adresse: donnees } },
    { id: 'signature', place: 2, libelle: 'Signature', couleur: 'vert',
      action: { type: 'texte', texte: 'Best regards,\nSam Example\n\tQuillmarsh' } },
    { id: 'reunion', place: 3, libelle: 'Meeting', couleur: 'ambre', action: { type: 'plusieurs', etapes } },
  ] }] });
  const serveur = new Serveur({ dossier: donnees });
  serveur.dossierAEffacer = true;
  try {
    await serveur.demarrer();
    for (const langue of ['en', 'fr']) {
      await serveur.reglages('POST', '/langue', { langue });
      for (const taille of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
        const onglet = await ouvrirPageReglages(navigateur, serveur, taille);
        try {
          const { page } = onglet;
          for (const [place, nom] of [[1, 'adresse'], [2, 'texte'], [3, 'liste']]) {
            await onglet.caseN(place).click();
            await capturerReglages(onglet, dossier, taille, `${langue}-sorte-${nom}`);
          }
          await page.locator('#pause-etape-2').fill('12');
          await onglet.enregistrerTouche();
          await page.locator('#avis.erreur:not([hidden])').waitFor();
          await capturerReglages(onglet, dossier, taille, `${langue}-sorte-refus`, { fenetre: true });
        } finally {
          await onglet.fermer();
        }
      }
    }
  } finally {
    await serveur.nettoyer();
  }
}

async function principal() {
  const dossier = dossierDeSortie();
  mkdirSync(dossier, { recursive: true });
  const donnees = dossierTemporaire();
  ecrireReglages(donnees, { pages: [BUREAU] });
  const serveur = new Serveur({ dossier: donnees });
  serveur.dossierAEffacer = true;
  const maison = await demarrerMaison();
  const navigateur = await lancerNavigateur();
  try {
    await serveur.demarrer();
    const { statut, texte } = await serveur.reglages('POST', '/maison',
      { url: `http://127.0.0.1:${maison.address().port}`, jeton: 'jeton-de-capture' });
    if (statut !== 200) {
      throw new Error(`connecting Home Assistant answered ${statut}: ${texte}`);
    }
    const jeton = await serveur.appairer();
    await appuyer(serveur, jeton, 'the');
    await appuyer(serveur, jeton, 'oeuf');
    await appuyer(serveur, jeton, 'oeuf');
    await appuyer(serveur, jeton, 'pates');
    await attendreQue(async () => (await toucheDeVue(serveur, jeton, 'pates')).phase === 'fini',
      { quoi: 'the one-second timer to end' });

    const ouvrir = (taille, options = {}) => ouvrirTablette(navigateur, serveur,
      { ...taille, toucher: true, ...options });

    for (const taille of [...TAILLES, ...TELEPHONES]) {
      const tablette = await ouvrir(taille, { jeton });
      try {
        await attendreDeck(tablette);
        await capturer(tablette, dossier, taille, 'plateau');
        // Without a desktop session the shortcut fails, which shows the notice.
        await tablette.toucheNommee('Copy').click();
        await tablette.page.locator('#message').waitFor({ state: 'visible', timeout: 15000 });
        const doigt = await Doigt.pour(tablette.page);
        const { x, y } = await centre(tablette.toucheNommee('Play'));
        await doigt.poser(x, y);
        await tablette.page.locator('#plateau .touche.enfoncee').waitFor();
        await capturer(tablette, dossier, taille, 'message-et-appui');
        // Slides off before lifting, so that the press is cancelled.
        await doigt.glisser(x + 40, y);
        await doigt.lever();
      } finally {
        await tablette.fermer();
      }
    }

    await serveur.changerPages(PAGES);
    // Devices of the new pages are read within a refresh cycle or two.
    await attendreQue(async () => (await toucheDeVue(serveur, jeton, 'cafe')).valeur === 'Off' &&
      (await toucheDeVue(serveur, jeton, 'temperature')).valeur === '21.5 °C',
    { delai: 20000, pas: 500, quoi: 'the states of the second page' });
    for (const taille of TAILLES) {
      const tablette = await ouvrir(taille, { jeton });
      try {
        await attendreDeck(tablette);
        await capturer(tablette, dossier, taille, 'pages-1');
        await tablette.page.locator('#onglets button', { hasText: /^Music & home$/ }).click();
        await tablette.page.locator('#onglets button.actif', { hasText: /^Music & home$/ })
          .waitFor();
        await capturer(tablette, dossier, taille, 'pages-2');
      } finally {
        await tablette.fermer();
      }
    }

    for (const taille of [...TAILLES, ...TELEPHONES]) {
      const tablette = await ouvrir(taille);
      try {
        await tablette.page.locator('#appairage').waitFor({ state: 'visible' });
        const code = await serveur.codeAppairage();
        const faux = String((Number(code) + 1) % 1000000).padStart(6, '0');
        await tablette.taperCode(faux.slice(0, 3));
        await capturer(tablette, dossier, taille, 'appairage');
        await tablette.taperCode(faux.slice(3));
        await tablette.page.locator('#consigne.erreur').waitFor();
        await capturer(tablette, dossier, taille, 'appairage-refuse');
      } finally {
        await tablette.fermer();
      }
    }

    await capturesReglages(dossier, navigateur, maison);
    await capturesPremierEcran(dossier, navigateur);
    await capturesImages(dossier, navigateur);
    await capturesArrangement(dossier, navigateur);
    await capturesSortes(dossier, navigateur);

    const veilles = [];
    try {
      for (const taille of TAILLES) {
        const tablette = await ouvrir(taille, { jeton, aller: false, fuseau: 'UTC' });
        veilles.push(tablette);
        await tablette.page.clock.setFixedTime(HEURE_VEILLE);
        await tablette.aller();
        await tablette.attendrePlateau();
      }
      await serveur.arreter();
      for (let i = 0; i < TAILLES.length; i++) {
        await veilles[i].page.locator('#veille').waitFor({ state: 'visible', timeout: 20000 });
        await capturer(veilles[i], dossier, TAILLES[i], 'veille');
      }
    } finally {
      for (const tablette of veilles) {
        await tablette.fermer();
      }
    }
  } finally {
    await navigateur.close();
    await serveur.nettoyer();
    maison.close();
  }
}

// As root, the pictures are taken inside a network namespace with a private address (and a
// default route through it), so that the settings page has an address and a QR code to show.
function dansUnEspace() {
  if (process.env.QM_CAPTURES_DEDANS) {
    return false;
  }
  let espace;
  try {
    espace = EspaceReseau.creer();
  } catch (e) {
    console.log(`${e.message}: the pictures are taken without a private address`);
    return false;
  }
  try {
    espace.brancher([23]);
    console.log(`in the network namespace ${espace.nom}, as ${espace.reseau}.23`);
    const [commande, args] = espace.dedans([process.execPath, fileURLToPath(import.meta.url),
      ...process.argv.slice(2)]);
    const fin = spawnSync(commande, args, {
      stdio: 'inherit', env: { ...process.env, QM_CAPTURES_DEDANS: '1' }, timeout: 600000,
    });
    process.exitCode = fin.status === 0 ? 0 : 1;
  } finally {
    espace.detruire();
  }
  return true;
}

if (!dansUnEspace()) {
  principal().catch((e) => {
    console.error(e);
    process.exitCode = 1;
  });
}
