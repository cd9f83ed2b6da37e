// The deck file: exported from one computer (pages, keys and pictures; never the Home
// Assistant token nor the paired tablets) and imported into a fresh data folder, checked by
// the server before the question, replaced in one save; refused files change nothing.
import assert from 'node:assert/strict';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  bancDEssai, demarrerServeur, dossierApplications, dossierTemporaire,
  envoyerImage, ouvrirPageReglages, pastillePng, suivreEnvois, touche,
} from './aides.mjs';

const JETON_MAISON = 'jeton-maison-tres-secret-0123456789';
const IMAGE = pastillePng(64, [30, 160, 90]);

let apps;
let ancienne;
let dossiers;
const banc = bancDEssai(() => {
  apps = dossierApplications([{ nom: 'Calculator', fichier: 'calc.desktop', systeme: true }]);
  // An app entry that exists on disk but that the app list does not show here.
  ancienne = join(apps.env.HOME, 'ancienne.desktop');
  writeFileSync(ancienne, '[Desktop Entry]\nType=Application\nName=Old\nExec=true\nNoDisplay=true\n');
  dossiers = dossierTemporaire();
  return {
    reglages: {
      pages: [{ nom: 'Desk', touches: [touche.minuteur('tea', 0, 'Tea', 300)] }],
      maison: { url: 'http://127.0.0.1:9', jeton: JETON_MAISON },
    },
    env: apps.env,
  };
});
after(() => {
  apps?.effacer();
  if (dossiers) {
    rmSync(dossiers, { recursive: true, force: true });
  }
});

// Three pages as a person would arrange them: a timer with a picture, a light, apps, sound.
async function deckAvecImage(serveur) {
  const image = await envoyerImage(serveur, IMAGE);
  return [
    {
      nom: 'Desk',
      touches: [
        { ...touche.minuteur('tea', 0, 'Tea', 300), image },
        touche.maison('lampe', 3, 'Lamp', 'light.desk'),
        { id: 'calc', place: 4, libelle: 'Calc', couleur: 'bleu', action: { type: 'application', chemin: apps.chemins.Calculator, nom: 'Calculator' } },
        { id: 'old', place: 5, libelle: 'Old', couleur: 'rouge', action: { type: 'application', chemin: ancienne, nom: 'Old' } },
      ],
    },
    { nom: 'Music', touches: [touche.son('play', 0, 'Play', 'lecture'), touche.son('up', 1, 'Up', 'plus')] },
    { nom: 'Work', touches: [touche.raccourci('copy', 11, 'Copy', 'vert')] },
  ];
}

async function exporter(serveur) {
  const o = await ouvrirPageReglages(banc.navigateur, serveur);
  try {
    const telechargement = o.page.waitForEvent('download');
    await o.page.locator('#arrangement button', { hasText: /^Export the deck$/ }).click();
    const fichier = await telechargement;
    const chemin = join(dossiers, fichier.suggestedFilename());
    await fichier.saveAs(chemin);
    assert.equal(await o.attendreAvis(`Deck saved as ${fichier.suggestedFilename()}.`), false);
    await o.verifierSansProbleme();
    return { nom: fichier.suggestedFilename(), chemin, texte: readFileSync(chemin, 'utf8') };
  } finally {
    await o.fermer();
  }
}

// Picks `chemin` through Import a deck…; answers the page, still open.
async function importer(o, chemin) {
  const choix = o.page.waitForEvent('filechooser');
  await o.page.locator('#arrangement button', { hasText: /^Import a deck…$/ }).click();
  await (await choix).setFiles(chemin);
}

async function serveurNeuf() {
  return demarrerServeur({ env: apps.env });
}

test('export then import into a fresh data folder gives the same pages, pictures included',
  async () => {
    const deck = await deckAvecImage(banc.serveur);
    await banc.serveur.changerPages(deck);
    await banc.serveur.appairer();
    const vueA = await banc.serveur.vueReglages();
    assert.equal(vueA.appareils.length, 1);

    const fichier = await exporter(banc.serveur);
    const jour = new Date();
    const deux = (n) => String(n).padStart(2, '0');
    assert.equal(fichier.nom, `quillmarsh-${jour.getFullYear()}-${deux(jour.getMonth() + 1)}-${deux(jour.getDate())}.json`);
    const contenu = JSON.parse(fichier.texte);
    assert.deepEqual(Object.keys(contenu).sort(), ['format', 'images', 'pages', 'version']);
    assert.deepEqual(contenu.pages, vueA.pages);
    assert.deepEqual(Object.keys(contenu.images), [deck[0].touches[0].image]);
    assert.deepEqual(Buffer.from(contenu.images[deck[0].touches[0].image], 'base64'), IMAGE);
    // Nothing of the connection or of the tablets.
    for (const secret of [JETON_MAISON, 'http://127.0.0.1:9', vueA.appareils[0].id, 'appareils', 'empreinte', 'jeton']) {
      assert.equal(fichier.texte.includes(secret), false, secret);
    }

    const neuf = await serveurNeuf();
    try {
      const avant = await neuf.vueReglages();
      const o = await ouvrirPageReglages(banc.navigateur, neuf);
      try {
        const envois = suivreEnvois(o.page);
        await importer(o, fichier.chemin);
        const question = o.page.locator('dialog.question');
        await question.waitFor({ state: 'visible' });
        assert.equal(await question.locator('h2').textContent(), 'Replace the deck?');
        const nAvant = avant.pages[0].touches.length;
        assert.deepEqual(await question.locator('li').allTextContents(), [
          `Now: 1 page, ${nAvant === 1 ? '1 key' : `${nAvant} keys`}`,
          'From the file: 3 pages, 7 keys',
        ]);
        assert.match(await question.locator('p').first().textContent(), /“quillmarsh-[\d-]+\.json”/);
        // Checked with the rules of a save, nothing saved yet.
        assert.equal(envois.length, 1);
        assert.equal(envois[0].essai, true);
        assert.deepEqual((await neuf.vueReglages()).pages, avant.pages);
        await question.getByRole('button', { name: 'Replace the deck' }).click();
        assert.equal(await o.attendreAvis('Deck imported. The tablets are up to date.'), false);
        assert.equal(envois.length, 2);
        assert.equal(envois[1].essai, undefined);
        const vueB = await neuf.vueReglages();
        assert.deepEqual(vueB.pages, vueA.pages);
        assert.deepEqual(vueB.appareils, []);
        assert.equal(vueB.maison.relie, false);
        const image = await neuf.requete('GET', `/images/${deck[0].touches[0].image}`);
        assert.equal(image.statut, 200);

        // Kept, and marked: the light without a connection here, the app this list lacks.
        const marques = () => o.page.$$eval('#touches button', (b) => b.map((x) =>
          x.querySelector('.marque')?.title ?? null));
        await o.page.locator('#touches button:nth-child(6) .marque').waitFor();
        const attendues = Array(12).fill(null);
        attendues[3] = 'Home Assistant is not connected.';
        attendues[5] = 'This app is not on this computer.';
        assert.deepEqual(await marques(), attendues);
        assert.equal(await o.caseN(5).getAttribute('aria-description'), 'This app is not on this computer.');
        // Undo brings the fresh folder's deck back.
        await o.page.keyboard.press('Control+z');
        assert.equal(await o.attendreAvis('Change undone.'), false);
        assert.deepEqual((await neuf.vueReglages()).pages, avant.pages);
        await o.verifierSansProbleme();
      } finally {
        await o.fermer();
      }
    } finally {
      await neuf.nettoyer();
    }
  });

test('a refused key, a file that is no deck and a cancelled import change nothing', async () => {
  const neuf = await serveurNeuf();
  try {
    const avant = await neuf.vueReglages();
    const o = await ouvrirPageReglages(banc.navigateur, neuf);
    try {
      const envois = suivreEnvois(o.page);
      const ecrire = (nom, contenu) => {
        const chemin = join(dossiers, nom);
        writeFileSync(chemin, typeof contenu === 'string' ? contenu : JSON.stringify(contenu));
        return chemin;
      };
      const mauvaiseCouleur = touche.minuteur('tea', 0, 'Tea', 300, 'Bleu');
      await importer(o, ecrire('couleur.json', {
        format: 'quillmarsh-deck', version: 1, images: {}, pages: [{ nom: 'Desk', touches: [mauvaiseCouleur] }],
      }));
      assert.equal(await o.attendreAvis('Unknown color.'), true);
      await importer(o, ecrire('minuteur.json', {
        format: 'quillmarsh-deck', version: 1, pages: [{ nom: 'Desk', touches: [touche.minuteur('egg', 2, 'Egg', 0)] }],
      }));
      assert.equal(await o.attendreAvis('“Egg”: set between 1 second and 24 hours.'), true);
      assert.equal(envois.length, 2);
      assert.ok(envois.every((e) => e.essai === true));
      for (const [nom, contenu] of [['texte.json', 'not json at all'], ['autre.json', { pages: [] }]]) {
        await importer(o, ecrire(nom, contenu));
        assert.equal(await o.attendreAvis('This file is not a Quillmarsh deck.'), true);
      }
      await importer(o, ecrire('futur.json', { format: 'quillmarsh-deck', version: 2, pages: [] }));
      assert.equal(await o.attendreAvis('This deck comes from a newer Quillmarsh.'), true);
      assert.equal(envois.length, 2);
      assert.equal(await o.page.locator('dialog').count(), 0);

      // A picture that cannot go up again (an SVG) leaves its key without it, said in the
      // question; cancelling then sends nothing more.
      const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>';
      const nomSvg = 'ab'.repeat(32);
      await importer(o, ecrire('svg.json', {
        format: 'quillmarsh-deck',
        version: 1,
        images: { [nomSvg]: Buffer.from(svg).toString('base64') },
        pages: [{ nom: 'Icons', touches: [{ ...touche.son('up', 0, 'Up', 'plus'), image: nomSvg }] }],
      }));
      const question = o.page.locator('dialog.question');
      await question.waitFor({ state: 'visible' });
      assert.equal(await question.locator('p.aide').textContent(),
        'Keys without their picture: 1. Their pictures could not be brought to this computer.');
      assert.equal(envois.length, 3);
      assert.equal(envois[2].pages[0].touches[0].image, undefined);
      await question.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await o.attendreAvis('Nothing was imported.'), false);
      assert.equal(envois.length, 3);
      assert.deepEqual((await neuf.vueReglages()).pages, avant.pages);
      await o.verifierSansProbleme({ statuts: [422] });
    } finally {
      await o.fermer();
    }
  } finally {
    await neuf.nettoyer();
  }
});
