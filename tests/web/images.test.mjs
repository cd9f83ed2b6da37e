// Pictures on keys: one chosen in the editor (file field or dropped) shows on the grid and on
// a paired tablet, a refused file says why in place, "No picture" takes it away, an app key
// can wear its app's icon, a key whose picture went missing says so, and a 20-page deck of
// pictures fetches each one once.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  attendreQue, bancDEssai, demarrerServeur, dossierApplications, envoyerImage, ouvrirPageReglages,
  ouvrirTablette, pastillePng, png, toucheDeVue, touche,
} from './aides.mjs';

const sha256 = (octets) => createHash('sha256').update(octets).digest('hex');

const BUREAU = [{ nom: 'Desk', touches: [touche.minuteur('the', 0, 'Tea', 300)] }];

let apps;
let jeton;
const ICONE = pastillePng(128, [40, 120, 220]);

const banc = bancDEssai(() => {
  apps = dossierApplications([
    { nom: 'Painter', fichier: 'painter.desktop', systeme: true, extra: 'Icon=qm-painter\n' },
    { nom: 'Plain', fichier: 'plain.desktop', systeme: true },
  ]);
  const theme = join(apps.env.XDG_DATA_DIRS, 'icons', 'hicolor', '128x128', 'apps');
  mkdirSync(theme, { recursive: true });
  writeFileSync(join(theme, '..', '..', 'index.theme'),
    '[Icon Theme]\nName=Hicolor\nDirectories=128x128/apps\n\n[128x128/apps]\nSize=128\nType=Fixed\n');
  writeFileSync(join(theme, 'qm-painter.png'), ICONE);
  return { reglages: { pages: BUREAU }, env: apps.env };
}, {
  pret: async (b) => {
    jeton = await b.serveur.appairer();
  },
});
after(() => apps?.effacer());

async function ouvrir(pages = BUREAU) {
  await banc.serveur.changerPages(pages);
  return ouvrirPageReglages(banc.navigateur, banc.serveur);
}

async function tablette() {
  const t = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton });
  await t.attendrePlateau();
  return t;
}

// The picture a drawn tablet key shows, by its name, once it is drawn and loaded.
async function imageSurTablette(t, libelle) {
  const boite = t.toucheNommee(libelle).locator('.image');
  await boite.waitFor({ state: 'attached', timeout: 10000 });
  return boite.evaluate((b) => {
    const r = b.getBoundingClientRect();
    return { fond: getComputedStyle(b).backgroundImage, largeur: r.width, hauteur: r.height };
  });
}

// The grid tile's picture at slot n, once it has loaded.
async function vignette(onglet, n) {
  const img = onglet.caseN(n).locator('img.vignette');
  await img.waitFor({ timeout: 10000 });
  await attendreQue(() => img.evaluate((i) => i.complete && i.naturalWidth > 0),
    { quoi: 'the grid picture to load' });
  return new URL(await img.evaluate((i) => i.src)).pathname;
}

test('a picture chosen with the file field shows in the editor, on the grid and on the tablet',
  async () => {
    const octets = pastillePng(96, [220, 60, 30]);
    const nom = sha256(octets);
    const onglet = await ouvrir();
    try {
      await onglet.caseN(1).click();
      await onglet.champ('This key').selectOption('son');
      await onglet.champ('Picture').selectOption('fichier');
      // The file field is named by its button.
      await onglet.editeur().getByLabel('Choose a picture…', { exact: true }).setInputFiles(
        { name: 'badge.png', mimeType: 'image/png', buffer: octets });
      await onglet.page.locator('#apercu-image').waitFor({ timeout: 10000 });
      assert.doesNotMatch(await onglet.page.locator('#zone-image').innerText(), /null|undefined/);
      assert.equal(new URL(await onglet.page.locator('#apercu-image').evaluate((i) => i.src)).pathname,
        `/images/${nom}`);
      await onglet.enregistrerTouche();
      assert.equal(await onglet.attendreAvis('Key saved. The tablet is up to date.'), false);
      assert.equal(toucheDeVue(await banc.serveur.vueReglages(), 0, 1)?.image, nom);
      assert.equal(await vignette(onglet, 1), `/images/${nom}`);
      // A key without a picture is drawn as before.
      assert.equal(await onglet.caseN(0).locator('img').count(), 0);

      const t = await tablette();
      try {
        const vue = await imageSurTablette(t, 'Play and pause');
        assert.match(vue.fond, new RegExp(`/images/${nom}"?\\)$`));
        assert.ok(vue.largeur > 0 && vue.hauteur > 0, JSON.stringify(vue));
        // The picture stands in for the sound icon; the name stays under it.
        assert.equal(await t.toucheNommee('Play and pause').locator('svg').count(), 0);
        assert.equal(await t.toucheNommee('Tea').locator('.image').count(), 0);
        await t.verifierSansProbleme();
      } finally {
        await t.fermer();
      }

      // "No picture" takes it away again.
      await onglet.caseN(1).click();
      assert.equal(await onglet.champ('Picture').inputValue(), 'fichier');
      await onglet.champ('Picture').selectOption('aucune');
      assert.equal(await onglet.page.locator('#apercu-image').count(), 0);
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      assert.equal('image' in toucheDeVue(await banc.serveur.vueReglages(), 0, 1), false);
      assert.equal(await onglet.caseN(1).locator('img').count(), 0);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

// Twelve keys of every kind with pictures of every shape, on one page or on two.
async function deckEnImages() {
  const formes = [
    pastillePng(128, [220, 60, 30]),
    png(180, 90, (x) => (x < 90 ? [29, 95, 168, 255] : [192, 48, 30, 255])),
    png(60, 140, (x, y) => (y < 70 ? [43, 118, 74, 255] : [242, 165, 22, 255])),
  ];
  const noms = [];
  for (const octets of formes) {
    noms.push(await envoyerImage(banc.serveur, octets));
  }
  const touches = [];
  for (let place = 0; place < 12; place++) {
    const faites = [
      () => touche.raccourci(`r${place}`, place, place === 6 ? 'Internationalisation' : `Key ${place}`),
      () => touche.son(`s${place}`, place, 'Louder', 'plus', 'noir'),
      () => touche.minuteur(`m${place}`, place, 'Tea', 300),
    ];
    touches.push({ ...faites[place % 3](), image: noms[place % 3] });
  }
  return { touches, noms };
}

// Each drawn key: its box, its picture's box and its name's box.
function boitesDesTouches(page) {
  return page.$$eval('#plateau .touche', (boutons) => boutons.map((b) => {
    const boite = (el) => {
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { gauche: r.left, haut: r.top, droite: r.right, bas: r.bottom };
    };
    return {
      texte: b.querySelector('.libelle').textContent,
      touche: boite(b),
      image: boite(b.querySelector('.image')),
      libelle: boite(b.querySelector('.libelle')),
    };
  }));
}

const dedans = (a, b) => a.gauche >= b.gauche - 0.5 && a.droite <= b.droite + 0.5 &&
  a.haut >= b.haut - 0.5 && a.bas <= b.bas + 0.5;

const TAILLES = [
  { largeur: 1024, hauteur: 768, pages: 1 },
  { largeur: 768, hauteur: 1024, pages: 2 },
  { largeur: 320, hauteur: 568, pages: 2 },
  { largeur: 568, hauteur: 320, pages: 2 },
  { largeur: 568, hauteur: 320, pages: 1 },
];

test('on the tablet the picture sits above the name inside its key, at every size, and does ' +
  'not move the name when it arrives', async () => {
  const { touches } = await deckEnImages();
  try {
    for (const taille of TAILLES) {
      const pages = [{ nom: 'Pictures', touches }];
      if (taille.pages > 1) pages.push({ nom: 'Other', touches: [touche.raccourci('o', 0, 'Other')] });
      await banc.serveur.changerPages(pages);
      const t = await ouvrirTablette(banc.navigateur, banc.serveur,
        { jeton, largeur: taille.largeur, hauteur: taille.hauteur, aller: false });
      try {
        // The pictures are held back until the deck is measured once.
        let lacher;
        const retenues = new Promise((fin) => { lacher = fin; });
        await t.page.route('**/images/*', async (route) => {
          await retenues;
          await route.continue();
        });
        await t.aller();
        await t.attendrePlateau();
        // A late web font refits the names: wait for it, so only the pictures arrive after.
        await t.page.evaluate(() => document.fonts.ready.then(() => undefined));
        await t.page.evaluate(() => new Promise((fin) => requestAnimationFrame(() => requestAnimationFrame(fin))));
        const avant = await boitesDesTouches(t.page);
        lacher();
        await t.page.waitForFunction(() => [...document.querySelectorAll('#plateau .image')]
          .every((el) => performance.getEntriesByName(
            new URL(getComputedStyle(el).backgroundImage.replace(/^url\("?|"?\)$/g, ''),
              location.href).href).length > 0), null, { timeout: 10000 });
        const apres = await boitesDesTouches(t.page);
        const quoi = `${taille.largeur}x${taille.hauteur}, ${taille.pages} page(s)`;
        assert.equal(apres.length, 12, quoi);
        assert.deepEqual(apres, avant, `${quoi}: nothing moves when the pictures arrive`);
        for (const k of apres) {
          assert.ok(k.image.bas - k.image.haut >= 16, `${quoi} ${k.texte}: picture ${JSON.stringify(k.image)}`);
          assert.ok(dedans(k.image, k.touche), `${quoi} ${k.texte}: the picture leaves its key`);
          assert.ok(dedans(k.libelle, k.touche), `${quoi} ${k.texte}: the name leaves its key`);
          assert.ok(k.image.bas <= k.libelle.haut + 0.5, `${quoi} ${k.texte}: the picture is not above the name`);
        }
        await t.verifierSansProbleme();
      } finally {
        await t.fermer();
      }
    }
  } finally {
    await banc.serveur.changerPages(BUREAU);
  }
});

test('a picture file dropped on the editor is uploaded and saved with the key', async () => {
  const octets = pastillePng(80, [40, 160, 90], 120);
  const nom = sha256(octets);
  const onglet = await ouvrir();
  try {
    await onglet.caseN(2).click();
    await onglet.champ('Name on the key').fill('Dropped');
    await onglet.champ('Key').click();
    await onglet.page.keyboard.press('KeyD');
    const transfert = await onglet.page.evaluateHandle((donnees) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(donnees)], 'leaf.png', { type: 'image/png' }));
      return dt;
    }, [...octets]);
    await onglet.page.dispatchEvent('#libelle', 'dragover', { dataTransfer: transfert });
    assert.equal(await onglet.editeur().evaluate((e) => e.classList.contains('survol')), true);
    await onglet.page.dispatchEvent('#libelle', 'drop', { dataTransfer: transfert });
    await onglet.page.locator('#apercu-image').waitFor({ timeout: 10000 });
    assert.equal(await onglet.editeur().evaluate((e) => e.classList.contains('survol')), false);
    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    assert.equal(toucheDeVue(await banc.serveur.vueReglages(), 0, 2)?.image, nom);
    assert.equal(await vignette(onglet, 2), `/images/${nom}`);
    // The page is still there: a drop never opens the file in the tab.
    assert.match(onglet.page.url(), /\/reglages$/);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

// Files the server refuses, with the status it answers and its message.
const REFUSES = [
  { quoi: 'not a picture', nom: 'note.png', type: 'image/png', octets: Buffer.from('hello, not a picture'),
    statut: 400, message: 'This picture cannot be read.' },
  { quoi: 'a GIF', nom: 'anim.gif', type: 'image/gif',
    octets: Buffer.from('474946383961010001000000002c00000000010001000002024401003b', 'hex'),
    statut: 415, message: 'Pictures must be PNG or JPEG.' },
  { quoi: 'too wide', nom: 'wide.png', type: 'image/png',
    octets: png(2049, 1, () => [0, 0, 0, 255]),
    statut: 400, message: 'A picture is at most 2048 × 2048 pixels.' },
  { quoi: 'over 1 MiB', nom: 'big.png', type: 'image/png',
    octets: Buffer.concat([pastillePng(64, [9, 9, 9]), Buffer.alloc(1024 * 1024)]),
    statut: 413, message: 'A picture is at most 1 MiB.' },
  { quoi: 'a truncated PNG', nom: 'cut.png', type: 'image/png',
    octets: pastillePng(64, [1, 2, 3]).subarray(0, 60),
    statut: 400, message: 'This picture cannot be read.' },
];

test('a refused file shows its message at the file field and leaves the key as it was',
  async () => {
    const onglet = await ouvrir();
    try {
      await onglet.caseN(0).click();
      await onglet.champ('Picture').selectOption('fichier');
      for (const cas of REFUSES) {
        await onglet.page.locator('#image-fichier').setInputFiles(
          { name: cas.nom, mimeType: cas.type, buffer: cas.octets });
        assert.equal(await onglet.attendreAvis(cas.message), true, cas.quoi);
        const champ = onglet.page.locator('#image-fichier');
        assert.equal(await champ.getAttribute('aria-invalid'), 'true', cas.quoi);
        assert.equal(await champ.getAttribute('aria-describedby'), 'avis', cas.quoi);
        assert.equal(await onglet.page.locator('#apercu-image').count(), 0, cas.quoi);
      }
      // Saving now keeps the key without a picture.
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      assert.equal('image' in toucheDeVue(await banc.serveur.vueReglages(), 0, 0), false);
      await onglet.verifierSansProbleme({ statuts: REFUSES.map((c) => c.statut) });
    } finally {
      await onglet.fermer();
    }
  });

test('an app key can wear its app\'s icon, which follows the app, on the grid and the tablet',
  async () => {
    const { json } = await banc.serveur.reglages('GET', '/applications');
    const painter = json.find((a) => a.nom === 'Painter');
    assert.match(painter?.icone ?? '', /^[0-9a-f]{64}$/, JSON.stringify(json));
    assert.equal('icone' in json.find((a) => a.nom === 'Plain'), false);
    const onglet = await ouvrir();
    try {
      await onglet.caseN(3).click();
      await onglet.champ('This key').selectOption('application');
      await onglet.champ('App').locator('option').nth(1).waitFor({ state: 'attached' });
      await onglet.champ('App').selectOption({ label: 'Painter' });
      // The list shows the chosen app's icon beside it.
      await onglet.editeur().locator('.icone-app').waitFor({ timeout: 10000 });
      await onglet.champ('Picture').selectOption('icone');
      await onglet.page.locator('#apercu-image').waitFor();
      // Another app without an icon: the choice is no longer offered, and the picture goes.
      await onglet.champ('App').selectOption({ label: 'Plain' });
      assert.equal(await onglet.page.locator('#apercu-image').count(), 0);
      assert.equal(await onglet.champ('Picture').locator('option[value="icone"]').count(), 0);
      await onglet.champ('App').selectOption({ label: 'Painter' });
      await onglet.page.locator('#apercu-image').waitFor();
      assert.equal(await onglet.champ('Picture').inputValue(), 'icone');
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      const stockee = toucheDeVue(await banc.serveur.vueReglages(), 0, 3);
      assert.equal(stockee?.image, painter.icone);
      await vignette(onglet, 3);
      // Opened again, the key still reads as wearing its app's icon.
      await onglet.caseN(0).click();
      await onglet.caseN(3).click();
      await attendreQue(async () => (await onglet.champ('Picture').inputValue()) === 'icone',
        { quoi: 'the icon choice' });
      await onglet.verifierSansProbleme();

      const tab = await tablette();
      try {
        const vue = await imageSurTablette(tab, 'Painter');
        assert.match(vue.fond, new RegExp(`/images/${painter.icone}"?\\)$`));
        const chargee = await tab.page.evaluate(async (adresse) => {
          const reponse = await fetch(adresse);
          return { statut: reponse.status, type: reponse.headers.get('content-type') };
        }, `/images/${painter.icone}`);
        assert.equal(chargee.statut, 200);
        await tab.verifierSansProbleme();
      } finally {
        await tab.fermer();
      }
    } finally {
      await onglet.fermer();
    }
  });

test('a key whose picture is gone says so in the editor and is saved without it', async () => {
  const perdue = 'ab'.repeat(32);
  const serveur = await demarrerServeur({ reglages: { pages: [{ nom: 'Desk', touches: [
    { ...touche.minuteur('the', 0, 'Tea', 300), image: perdue },
    touche.minuteur('cafe', 1, 'Coffee', 120),
  ] }] } });
  try {
    assert.equal(toucheDeVue(await serveur.vueReglages(), 0, 0)?.image_absente, true);
    const onglet = await ouvrirPageReglages(banc.navigateur, serveur);
    try {
      assert.equal(await onglet.caseN(0).locator('img').count(), 0);
      await onglet.editeur().getByText('This key\'s picture is no longer on this computer.')
        .waitFor();
      assert.equal(await onglet.champ('Picture').inputValue(), 'aucune');
      // Any save sends the deck without the lost picture.
      await onglet.caseN(1).click();
      await onglet.enregistrerTouche();
      await onglet.attendreAvis('Key saved. The tablet is up to date.');
      const apres = toucheDeVue(await serveur.vueReglages(), 0, 0);
      assert.equal('image' in apres, false);
      assert.equal('image_absente' in apres, false);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  } finally {
    await serveur.nettoyer();
  }
});

test('a 20-page deck with a picture on every key: each picture is fetched once', async (t) => {
  const pages = [];
  for (let p = 0; p < 20; p++) {
    const touches = [];
    for (let place = 0; place < 12; place++) {
      const n = p * 12 + place;
      const nom = await envoyerImage(banc.serveur,
        pastillePng(64, [(n * 37) % 256, (n * 91) % 256, 200 - (n % 100)]));
      touches.push({ ...touche.son(`p${p}k${place}`, place, `K${n}`, 'plus'), image: nom });
    }
    pages.push({ nom: `P${p + 1}`, touches });
  }
  await banc.serveur.changerPages(pages);
  const tab = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton, aller: false });
  try {
    const demandes = new Map();
    const recues = new Set();
    tab.page.on('request', (r) => {
      const chemin = new URL(r.url()).pathname;
      if (chemin.startsWith('/images/')) {
        demandes.set(chemin, (demandes.get(chemin) ?? 0) + 1);
      }
    });
    tab.page.on('requestfinished', (r) => {
      const chemin = new URL(r.url()).pathname;
      if (chemin.startsWith('/images/')) {
        recues.add(chemin);
      }
    });
    const toutesLa = (p) => pages[p].touches.every((k) => recues.has(`/images/${k.image}`));
    const debut = Date.now();
    await tab.aller();
    await attendreQue(() => toutesLa(0), { delai: 10000, quoi: 'the first page\'s pictures' });
    t.diagnostic(`first page with its 12 pictures shown after ${Date.now() - debut} ms`);
    for (let tour = 0; tour < 2; tour++) {
      for (let p = 0; p < 20; p++) {
        await tab.page.locator('#onglets button').nth(p).click();
        await attendreQue(() => toutesLa(p), { delai: 10000, quoi: `the pictures of page ${p + 1}` });
      }
    }
    const total = [...demandes.values()].reduce((a, b) => a + b, 0);
    t.diagnostic(`${total} picture requests for ${demandes.size} pictures over two rounds of 20 pages`);
    assert.equal(demandes.size, 240);
    assert.deepEqual([...demandes].filter(([, n]) => n > 1), [], 'pictures fetched more than once');
    await tab.verifierSansProbleme();
  } finally {
    await tab.fermer();
    await banc.serveur.changerPages(BUREAU);
  }
});
