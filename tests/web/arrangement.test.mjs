// Arranging the deck in the settings page: keys dragged with a mouse, a pen or a finger onto a
// slot, another key or a page tab, a full page refused, Escape; the same moves from the
// keyboard; copy, paste and duplicate; the page order, followed by a paired tablet.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  attendreQue, bancDEssai, centre, Doigt, envoyerImage, glisserSouris, glisserStylet,
  ouvrirPageReglages, ouvrirTablette, pageComplete, pastillePng, placesDe, suivreEnvois, touche,
} from './aides.mjs';

const DESK = {
  nom: 'Desk',
  touches: [
    touche.minuteur('tea', 0, 'Tea', 300),
    touche.son('vol', 1, 'Volume', 'plus'),
    touche.raccourci('copy', 5, 'Copy'),
  ],
};
const MUSIC = { nom: 'Music', touches: [touche.son('play', 0, 'Play', 'lecture')] };
const FULL = pageComplete('Full', 'f');
const DECK = [DESK, MUSIC, FULL];

let jeton;
const banc = bancDEssai({ reglages: { pages: DECK } }, {
  pret: async (b) => {
    jeton = await b.serveur.appairer();
  },
});

async function ouvrir(options = {}, pages = DECK) {
  await banc.serveur.changerPages(pages);
  return ouvrirPageReglages(banc.navigateur, banc.serveur, options);
}

const vue = () => banc.serveur.vueReglages();
const onglet = (o, nom) => o.page.locator('#pages .onglet', { hasText: new RegExp(`^${nom}$`) });

// What the drag shows at this moment: the faded source, the outlined targets, the copy.
function etatDuGlisser(page) {
  return page.evaluate(() => ({
    glissees: [...document.querySelectorAll('.glissee')].map((e) => e.textContent.trim()),
    cibles: [...document.querySelectorAll('.cible')].map((e) => [e.textContent.trim(), e.classList.contains('pleine')]),
    fantome: document.querySelector('.fantome')?.textContent ?? null,
  }));
}

test('a mouse drag moves a key to an empty slot; a pen drag onto another key swaps them',
  async () => {
    const o = await ouvrir();
    try {
      const { page } = o;
      const envois = suivreEnvois(page);
      await glisserSouris(page, o.caseN(0), o.caseN(3), { lacher: false });
      assert.deepEqual(await etatDuGlisser(page),
        { glissees: ['Tea5 min'], cibles: [['Add', false]], fantome: 'Tea' });
      await page.mouse.up();
      assert.equal(await o.attendreAvis('Key moved to slot 4.'), false);
      assert.deepEqual(placesDe(await vue(), 0), { 1: 'vol', 3: 'tea', 5: 'copy' });
      const cases = await o.cases();
      assert.equal(cases[0].classe, 'vide');
      assert.deepEqual(cases[3], { classe: 'ambre', nom: 'Tea', resume: '5 min', presse: true });
      assert.deepEqual(await etatDuGlisser(page), { glissees: [], cibles: [], fantome: null });

      await glisserStylet(page, o.caseN(3), o.caseN(5));
      assert.equal(await o.attendreAvis('Swapped with “Copy”.'), false);
      assert.deepEqual(placesDe(await vue(), 0), { 1: 'vol', 3: 'copy', 5: 'tea' });
      assert.equal((await o.cases())[5].nom, 'Tea');
      // One whole save per arrangement, the other pages as they were.
      assert.equal(envois.length, 2);
      assert.deepEqual(envois[1].pages.slice(1), (await vue()).pages.slice(1));
      await o.verifierSansProbleme();
    } finally {
      await o.fermer();
    }
  });

test('a finger drags a key onto another page tab; a full page refuses and nothing is sent',
  async () => {
    const o = await ouvrir({ toucher: true });
    try {
      const { page } = o;
      const envois = suivreEnvois(page);
      const doigt = await Doigt.pour(page);
      const glisserDoigt = async (de, vers) => {
        const a = await centre(de);
        const b = await centre(vers);
        await doigt.poser(a.x, a.y);
        for (let k = 1; k <= 8; k++) {
          await doigt.glisser(a.x + ((b.x - a.x) * k) / 8, a.y + ((b.y - a.y) * k) / 8);
        }
        // Touch moves reach the page with the next frame.
        await page.locator('.cible').waitFor({ timeout: 5000 });
        const etat = await etatDuGlisser(page);
        await doigt.lever();
        return etat;
      };
      assert.deepEqual(await glisserDoigt(o.caseN(1), onglet(o, 'Music')),
        { glissees: ['VolumeLouder'], cibles: [['Music', false]], fantome: 'Volume' });
      assert.equal(await o.attendreAvis('Key moved to the page “Music”.'), false);
      const apres = await vue();
      assert.deepEqual(placesDe(apres, 0), { 0: 'tea', 5: 'copy' });
      assert.deepEqual(placesDe(apres, 1), { 0: 'play', 1: 'vol' });
      // The page on screen stays, its slot now empty.
      assert.deepEqual((await o.onglets()).map((x) => x.presse), [true, false, false]);
      assert.equal((await o.cases())[1].classe, 'vide');

      assert.deepEqual(await glisserDoigt(o.caseN(5), onglet(o, 'Full')),
        { glissees: ['CopyC'], cibles: [['Full', true]], fantome: 'Copy' });
      assert.equal(await o.attendreAvis('The page “Full” is full.'), true);
      assert.equal(envois.length, 1);
      assert.deepEqual((await vue()).pages, apres.pages);
      assert.equal((await o.cases())[5].nom, 'Copy');
      await o.verifierSansProbleme();
    } finally {
      await o.fermer();
    }
  });

test('Escape cancels a drag: the key stays, nothing is sent, the selection is kept', async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    const envois = suivreEnvois(page);
    await o.caseN(5).click();
    await glisserSouris(page, o.caseN(0), o.caseN(7), { lacher: false });
    assert.equal((await etatDuGlisser(page)).fantome, 'Tea');
    await page.keyboard.press('Escape');
    assert.equal(await o.attendreAvis('Move cancelled.'), false);
    assert.deepEqual(await etatDuGlisser(page), { glissees: [], cibles: [], fantome: null });
    await page.mouse.move(...Object.values(await centre(o.caseN(6))), { steps: 3 });
    await page.mouse.up();
    // A page tab let go away from the tabs moves nothing either.
    await glisserSouris(page, onglet(o, 'Music'), page.locator('#t-grille'));
    await page.waitForTimeout(300);
    assert.equal(envois.length, 0);
    assert.deepEqual(placesDe(await vue(), 0), { 0: 'tea', 1: 'vol', 5: 'copy' });
    assert.equal((await o.cases()).findIndex((c) => c.presse), 5);
    await o.verifierSansProbleme();
  } finally {
    await o.fermer();
  }
});

test('Alt with the arrows and Page Up or Down moves the selected key, announced', async () => {
  const o = await ouvrir();
  try {
    const { page } = o;
    const focalise = () => page.evaluate(() =>
      [...document.getElementById('touches').children].indexOf(document.activeElement));
    const presser = async (touches, avis, erreur = false) => {
      await page.keyboard.press(touches);
      assert.equal(await o.attendreAvis(avis), erreur, avis);
    };
    await o.caseN(0).click();
    await presser('Alt+ArrowRight', 'Swapped with “Volume”.');
    assert.deepEqual(placesDe(await vue(), 0), { 0: 'vol', 1: 'tea', 5: 'copy' });
    assert.equal(await focalise(), 1);
    await presser('Alt+ArrowDown', 'Swapped with “Copy”.');
    await presser('Alt+ArrowLeft', 'Key moved to slot 5.');
    assert.deepEqual(placesDe(await vue(), 0), { 0: 'vol', 1: 'copy', 4: 'tea' });
    assert.equal(await focalise(), 4);
    assert.equal(await page.locator('#avis').getAttribute('role'), 'status');
    await presser('Alt+ArrowLeft', 'The key is at the edge of the page.', true);

    await presser('Alt+PageDown', 'Key moved to the page “Music”.');
    assert.deepEqual(placesDe(await vue(), 1), { 0: 'play', 1: 'tea' });
    assert.deepEqual(await o.onglets(), [
      { nom: 'Desk', presse: false }, { nom: 'Music', presse: true }, { nom: 'Full', presse: false }]);
    assert.equal(await focalise(), 1);
    await presser('Alt+PageDown', 'The page “Full” is full.', true);
    await presser('Alt+PageUp', 'Key moved to the page “Desk”.');
    assert.deepEqual(placesDe(await vue(), 0), { 0: 'vol', 1: 'copy', 2: 'tea' });
    await presser('Alt+PageUp', 'This is the first page.', true);
    // Alt with an arrow in a field of the editor is the field's own.
    const avant = await vue();
    await o.champ('Name on the key').focus();
    await page.keyboard.press('Alt+ArrowRight');
    await page.waitForTimeout(300);
    assert.deepEqual((await vue()).pages, avant.pages);
    await o.verifierSansProbleme();
  } finally {
    await o.fermer();
  }
});

test('copy and paste across pages and Duplicate make keys with new ids; a timer copy is stopped and a picture shared',
  async () => {
    const image = await envoyerImage(banc.serveur, pastillePng(64, [200, 40, 40]));
    const avecImage = structuredClone(DECK);
    avecImage[0].touches[2].image = image;
    const o = await ouvrir({}, avecImage);
    try {
      const { page } = o;
      // The timer runs on the tablet side before it is copied.
      const appui = await banc.serveur.requete('POST', '/api/appui',
        { corps: { id: 'tea' }, entetes: { 'X-Jeton': jeton } });
      assert.equal(appui.statut, 200);
      await o.caseN(0).click();
      await page.keyboard.press('Control+c');
      assert.equal(await o.attendreAvis('Key copied.'), false);
      await onglet(o, 'Music').click();
      await o.caseN(4).click();
      await page.keyboard.press('Control+v');
      assert.equal(await o.attendreAvis('Key pasted.'), false);
      // Again on the slot the copy now holds: the next free one.
      await page.keyboard.press('Control+v');
      await attendreQue(async () => (await vue()).pages[1].touches.length === 3, { quoi: 'the second paste' });
      const musique = (await vue()).pages[1].touches;
      const copies = musique.filter((t) => t.libelle === 'Tea');
      assert.deepEqual(copies.map((t) => t.place), [4, 5]);
      const original = DESK.touches[0];
      for (const c of copies) {
        assert.deepEqual({ ...c, id: 'x', place: 0 }, { ...original, id: 'x', place: 0 });
      }
      const ids = new Set([original.id, ...copies.map((t) => t.id)]);
      assert.equal(ids.size, 3);
      const etat = await banc.serveur.requete('GET', '/api/etat', { entetes: { 'X-Jeton': jeton } });
      const phases = Object.fromEntries(etat.json.pages.flatMap((p) => p.touches).map((t) => [t.id, t.phase]));
      assert.equal(phases.tea, 'marche');
      assert.deepEqual(copies.map((t) => phases[t.id]), ['arret', 'arret']);

      await onglet(o, 'Desk').click();
      await o.caseN(5).click();
      await o.page.locator('#arrangement button', { hasText: /^Duplicate$/ }).click();
      assert.equal(await o.attendreAvis('Key duplicated.'), false);
      const bureau = (await vue()).pages[0].touches;
      const double = bureau.find((t) => t.place === 6);
      assert.equal(double.libelle, 'Copy');
      assert.equal(double.image, image);
      assert.notEqual(double.id, 'copy');
      assert.equal((await o.cases())[6].nom, 'Copy');
      assert.equal((await o.cases()).findIndex((c) => c.presse), 6);

      await onglet(o, 'Full').click();
      await o.caseN(11).click();
      await o.page.locator('#arrangement button', { hasText: /^Duplicate$/ }).click();
      assert.equal(await o.attendreAvis('The page “Full” is full.'), true);
      await o.caseN(2).focus();
      await page.keyboard.press('Control+v');
      assert.equal(await o.attendreAvis('The page “Full” is full.'), true);
      assert.equal((await vue()).pages[2].touches.length, 12);
      await o.verifierSansProbleme();
    } finally {
      await banc.serveur.requete('POST', '/api/appui',
        { corps: { id: 'tea', long: true }, entetes: { 'X-Jeton': jeton } });
      await o.fermer();
    }
  });

test('page tabs reorder by drag and by the move buttons, and a paired tablet follows', async () => {
  const o = await ouvrir();
  const tablette = await ouvrirTablette(banc.navigateur, banc.serveur, { jeton });
  try {
    await tablette.attendrePlateau();
    const tabletteSuit = (noms) => attendreQue(async () => {
      const vus = await tablette.page.$$eval('#onglets button', (b) => b.map((x) => x.textContent.trim()));
      return JSON.stringify(vus) === JSON.stringify(noms);
    }, { quoi: `the tablet tabs ${noms}` });
    await tabletteSuit(['Desk', 'Music', 'Full']);

    await glisserSouris(o.page, onglet(o, 'Full'), onglet(o, 'Desk'));
    assert.equal(await o.attendreAvis('Page moved to position 1.'), false);
    assert.deepEqual((await vue()).pages.map((p) => p.nom), ['Full', 'Desk', 'Music']);
    // Desk stays on screen, now second.
    assert.deepEqual(await o.onglets(), [
      { nom: 'Full', presse: false }, { nom: 'Desk', presse: true }, { nom: 'Music', presse: false }]);
    await tabletteSuit(['Full', 'Desk', 'Music']);

    const droite = o.page.locator('#arrangement button', { hasText: /^Move page right$/ });
    await droite.click();
    assert.equal(await o.attendreAvis('Page moved to position 3.'), false);
    assert.deepEqual((await vue()).pages.map((p) => p.nom), ['Full', 'Music', 'Desk']);
    assert.equal(await droite.getAttribute('aria-disabled'), 'true');
    assert.equal((await o.onglets()).findIndex((x) => x.presse), 2);
    await tabletteSuit(['Full', 'Music', 'Desk']);
    await o.page.locator('#arrangement button', { hasText: /^Move page left$/ }).click();
    assert.equal(await o.attendreAvis('Page moved to position 2.'), false);
    await tabletteSuit(['Full', 'Desk', 'Music']);
    // The keys went with their pages.
    assert.deepEqual(placesDe(await vue(), 1), { 0: 'tea', 1: 'vol', 5: 'copy' });
    await o.verifierSansProbleme();
    await tablette.verifierSansProbleme();
  } finally {
    await tablette.fermer();
    await o.fermer();
  }
});
