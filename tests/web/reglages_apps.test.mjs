// The app list of the editor, by the apps' icons: opened beside the select, it shows each app's
// icon above its name (its first letter on a tile when it has none), a click or the keyboard
// picks the app in the select itself, a filter narrows a long list and Escape closes it.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import {
  bancDEssai, demarrerServeur, dossierApplications, ouvrirPageReglages, pastillePng, toucheDeVue,
  touche,
} from './aides.mjs';

const BUREAU = [{ nom: 'Desk', touches: [touche.minuteur('the', 0, 'Tea', 300)] }];

// More apps than the list shows without a filter, two of them with an icon in the theme.
const AVEC_ICONE = { Painter: [40, 120, 220], Camera: [220, 60, 30] };
const NOMS = ['Painter', 'Camera', 'Plain', 'Éditeur', 'Text Editor', 'Calculator', 'Calendar',
  'Clock', 'Files', 'Mail', 'Maps', 'Music', 'Notes', 'Weather'];

// Desktop entries with icons in a small hicolor theme.
function appsAvecIcones(noms) {
  const apps = dossierApplications(noms.map((nom, i) => ({
    nom, fichier: `app${i}.desktop`, systeme: true,
    extra: AVEC_ICONE[nom] ? `Icon=qm-${nom.toLowerCase()}\n` : '',
  })));
  const theme = join(apps.env.XDG_DATA_DIRS, 'icons', 'hicolor', '128x128', 'apps');
  mkdirSync(theme, { recursive: true });
  writeFileSync(join(theme, '..', '..', 'index.theme'),
    '[Icon Theme]\nName=Hicolor\nDirectories=128x128/apps\n\n[128x128/apps]\nSize=128\nType=Fixed\n');
  for (const [nom, couleur] of Object.entries(AVEC_ICONE)) {
    writeFileSync(join(theme, `qm-${nom.toLowerCase()}.png`), pastillePng(128, couleur));
  }
  return apps;
}

let apps;
const banc = bancDEssai(() => {
  apps = appsAvecIcones(NOMS);
  return { reglages: { pages: BUREAU }, env: apps.env };
});
after(() => apps?.effacer());

// The editor of an empty slot made an app key, once its select has the apps.
async function editeurApp(onglet, place = 2) {
  await onglet.caseN(place).click();
  await onglet.champ('This key').selectOption('application');
  await onglet.champ('App').locator('option').nth(1).waitFor({ state: 'attached' });
}

const grille = (onglet) => onglet.editeur().locator('.grille-apps');
const boutonApp = (onglet, nom) => grille(onglet).getByRole('button', { name: nom, exact: true });
const bascule = (onglet) => onglet.editeur().locator('.bascule-apps');

// The apps the grid shows, in order, with what stands above each name and whether it is chosen.
function tuiles(onglet) {
  return grille(onglet).locator('button.app').evaluateAll((boutons) => boutons
    .filter((b) => !b.hidden)
    .map((b) => {
      const img = b.querySelector('img');
      return {
        nom: b.querySelector('.nom-app').textContent,
        image: img && { chemin: new URL(img.src).pathname, alt: img.alt, lazy: img.loading === 'lazy' },
        lettre: b.querySelector('.lettre')?.textContent ?? null,
        choisi: b.getAttribute('aria-pressed') === 'true',
      };
    }));
}

// Nothing of the page leaves the window sideways, and each tile keeps its icon above its name.
async function miseEnPage(onglet) {
  return onglet.page.evaluate(() => {
    const problemes = [];
    if (document.documentElement.scrollWidth > innerWidth) {
      problemes.push(`page ${document.documentElement.scrollWidth} px wide`);
    }
    const g = document.querySelector('.grille-apps');
    if (g.scrollWidth > g.clientWidth) {
      problemes.push(`grid scrolls sideways: ${g.scrollWidth} > ${g.clientWidth}`);
    }
    for (const b of g.querySelectorAll('button.app')) {
      const icone = b.querySelector('.icone').getBoundingClientRect();
      const nom = b.querySelector('.nom-app').getBoundingClientRect();
      const boite = b.getBoundingClientRect();
      if (icone.bottom > nom.top + 1 || icone.width < 30 || nom.right > boite.right + 1 || nom.left < boite.left - 1) {
        problemes.push(`${b.textContent}: icon ${JSON.stringify(icone)} name ${JSON.stringify(nom)}`);
      }
    }
    return problemes;
  });
}

test('the open list shows each app\'s icon above its name, an app without one its first letter',
  async () => {
    const { json: listees } = await banc.serveur.reglages('GET', '/applications');
    const icones = Object.fromEntries(listees.filter((a) => a.icone).map((a) => [a.nom, a.icone]));
    assert.deepEqual(Object.keys(icones).sort(), ['Camera', 'Painter']);
    for (const taille of [{ largeur: 1280, hauteur: 800 }, { largeur: 390, hauteur: 844 }]) {
      const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, taille);
      try {
        await editeurApp(onglet);
        // Closed, nothing of the grid is built.
        assert.equal(await bascule(onglet).getAttribute('aria-expanded'), 'false');
        assert.equal(await bascule(onglet).innerText(), 'Show all apps');
        assert.equal(await grille(onglet).count(), 0);
        await bascule(onglet).click();
        assert.equal(await bascule(onglet).getAttribute('aria-expanded'), 'true');
        await grille(onglet).waitFor();

        const vues = await tuiles(onglet);
        // The apps of the select, in its order.
        const options = (await onglet.champ('App').locator('option').allTextContents()).slice(1);
        assert.deepEqual(vues.map((v) => v.nom), options);
        for (const v of vues) {
          if (icones[v.nom]) {
            assert.deepEqual(v.image, { chemin: `/images/${icones[v.nom]}`, alt: '', lazy: true }, v.nom);
            assert.equal(v.lettre, null);
          } else {
            assert.equal(v.image, null, v.nom);
            assert.equal(v.lettre, [...v.nom][0].toUpperCase(), v.nom);
          }
          assert.equal(v.choisi, false);
        }
        const painter = boutonApp(onglet, 'Painter').locator('img');
        await painter.evaluate((i) => i.decode());
        assert.ok(await painter.evaluate((i) => i.naturalWidth > 0));
        assert.deepEqual(await miseEnPage(onglet), [], `at ${taille.largeur}×${taille.hauteur}`);
        // The grid scrolls within itself, not the page.
        const g = await grille(onglet).evaluate((e) => getComputedStyle(e).overflowY);
        assert.equal(g, 'auto');

        await bascule(onglet).click();
        assert.equal(await grille(onglet).isVisible(), false);
        assert.equal(await bascule(onglet).getAttribute('aria-expanded'), 'false');
        await onglet.verifierSansProbleme();
      } finally {
        await onglet.fermer();
      }
    }
  });

test('a click picks the app in the select, and the name, the icon and the mark follow', async () => {
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    await editeurApp(onglet);
    await bascule(onglet).click();
    await boutonApp(onglet, 'Painter').click();
    const { chemins } = apps;
    assert.equal(await onglet.champ('App').inputValue(), chemins.Painter);
    assert.equal(await onglet.champ('Name on the key').inputValue(), 'Painter');
    await onglet.editeur().locator('.decor .icone-app').waitFor();
    assert.deepEqual((await tuiles(onglet)).filter((v) => v.choisi).map((v) => v.nom), ['Painter']);
    // The picture field offers the app's icon, as when the select picks it.
    await onglet.champ('Picture').locator('option[value="icone"]').waitFor({ state: 'attached' });

    // An app without an icon: its name replaces the proposed one, its icon goes.
    await boutonApp(onglet, 'Plain').click();
    assert.equal(await onglet.champ('App').inputValue(), chemins.Plain);
    assert.equal(await onglet.champ('Name on the key').inputValue(), 'Plain');
    assert.equal(await onglet.editeur().locator('.decor .icone-app').count(), 0);

    // The select drives the mark too.
    await onglet.champ('App').selectOption({ label: 'Camera' });
    assert.deepEqual((await tuiles(onglet)).filter((v) => v.choisi).map((v) => v.nom), ['Camera']);
    assert.equal(await grille(onglet).isVisible(), true);

    await onglet.enregistrerTouche();
    await onglet.attendreAvis('Key saved. The tablet is up to date.');
    const stockee = toucheDeVue(await banc.serveur.vueReglages(), 0, 2);
    assert.deepEqual(stockee?.action, { type: 'application', chemin: chemins.Camera, nom: 'Camera' });

    // Opened again, the grid marks the stored app.
    await onglet.caseN(0).click();
    await onglet.caseN(2).click();
    await onglet.champ('App').locator('option').nth(1).waitFor({ state: 'attached' });
    await bascule(onglet).click();
    assert.deepEqual((await tuiles(onglet)).filter((v) => v.choisi).map((v) => v.nom), ['Camera']);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
    await banc.serveur.changerPages(BUREAU);
  }
});

test('the keyboard opens the list, moves in it, picks with Enter and Space, and Escape closes it',
  async () => {
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    const { page } = onglet;
    const actif = () => page.evaluate(() => {
      const el = document.activeElement;
      return el.classList.contains('app') ? el.querySelector('.nom-app').textContent : el.className || el.id;
    });
    try {
      await editeurApp(onglet);
      await onglet.champ('App').selectOption({ label: 'Calendar' });
      await bascule(onglet).focus();
      await page.keyboard.press('Enter');
      assert.equal(await bascule(onglet).getAttribute('aria-expanded'), 'true');
      // The filter first, then one stop for the grid: the chosen app.
      await page.keyboard.press('Tab');
      assert.equal(await actif(), 'filtre-apps');
      await page.keyboard.press('Tab');
      assert.equal(await actif(), 'Calendar');
      const ordre = (await tuiles(onglet)).map((v) => v.nom);
      const i = ordre.indexOf('Calendar');
      await page.keyboard.press('ArrowRight');
      assert.equal(await actif(), ordre[i + 1]);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await actif(), ordre[i - 1]);
      await page.keyboard.press('Enter');
      assert.equal(await onglet.champ('App').inputValue(), apps.chemins[ordre[i - 1]]);
      await page.keyboard.press('End');
      assert.equal(await actif(), ordre.at(-1));
      await page.keyboard.press('Space');
      assert.equal(await onglet.champ('App').inputValue(), apps.chemins[ordre.at(-1)]);
      assert.equal(await onglet.champ('Name on the key').inputValue(), ordre.at(-1));
      // Down goes a whole row on.
      await page.keyboard.press('Home');
      const parRangee = await grille(onglet).evaluate((g) => {
        const b = [...g.querySelectorAll('button.app')];
        return b.filter((x) => x.offsetTop === b[0].offsetTop).length;
      });
      await page.keyboard.press('ArrowDown');
      assert.equal(await actif(), ordre[parRangee]);
      // Tab leaves the grid in one step.
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => !!document.activeElement.closest('.grille-apps')), false);

      // Escape closes the grid and goes back to its button; the draft stays open.
      await boutonApp(onglet, 'Clock').focus();
      await page.keyboard.press('Escape');
      assert.equal(await grille(onglet).isVisible(), false);
      assert.equal(await bascule(onglet).getAttribute('aria-expanded'), 'false');
      assert.equal(await actif(), 'discret bascule-apps');
      assert.equal(await onglet.champ('App').inputValue(), apps.chemins[ordre.at(-1)]);
      // Escape from the filter too.
      await page.keyboard.press('Enter');
      await onglet.champ('Find an app').focus();
      await page.keyboard.press('Escape');
      assert.equal(await grille(onglet).isVisible(), false);
      assert.equal(await actif(), 'discret bascule-apps');
      assert.equal(await onglet.champ('App').isVisible(), true);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

test('the filter narrows the list by name, letters and accents aside', async () => {
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    await editeurApp(onglet);
    await bascule(onglet).click();
    const filtre = onglet.champ('Find an app');
    const rien = onglet.editeur().locator('.rien-apps');
    const cas = [
      ['edit', ['Éditeur', 'Text Editor']],
      ['  CAL ', ['Calculator', 'Calendar']],
      ['ÉDI', ['Éditeur', 'Text Editor']],
      ['ma', ['Mail', 'Maps']],
      ['zzz', []],
      ['', NOMS],
    ];
    for (const [texte, attendus] of cas) {
      await filtre.fill(texte);
      assert.deepEqual((await tuiles(onglet)).map((v) => v.nom).sort(), [...attendus].sort(), texte);
      assert.equal(await rien.isVisible(), attendus.length === 0, texte);
    }
    assert.equal(await rien.innerText().catch(() => ''), 'No app matches.');
    // Down from the filter goes into what it shows; a pick there sets the select.
    await filtre.fill('note');
    await filtre.press('ArrowDown');
    await onglet.page.keyboard.press('Enter');
    assert.equal(await onglet.champ('App').inputValue(), apps.chemins.Notes);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('in French, a short list opens without a filter', async () => {
  const petites = appsAvecIcones(['Painter', 'Plain', 'Clock']);
  const serveur = await demarrerServeur({ reglages: { pages: BUREAU }, env: petites.env, langue: 'fr' });
  try {
    const onglet = await ouvrirPageReglages(banc.navigateur, serveur, { largeur: 390, hauteur: 844 });
    try {
      await onglet.caseN(2).click();
      await onglet.champ('Cette touche sert à').selectOption('application');
      await onglet.champ('Application').locator('option').nth(1).waitFor({ state: 'attached' });
      await bascule(onglet).click();
      assert.equal(await bascule(onglet).innerText(), 'Afficher toutes les applications');
      await grille(onglet).waitFor();
      assert.equal(await grille(onglet).getAttribute('aria-label'), 'Applications');
      assert.equal(await onglet.editeur().locator('input[type="search"]').count(), 0);
      assert.deepEqual((await tuiles(onglet)).map((v) => [v.nom, v.lettre]),
        [['Clock', 'C'], ['Painter', null], ['Plain', 'P']]);
      await boutonApp(onglet, 'Clock').click();
      assert.equal(await onglet.champ('Application').inputValue(), petites.chemins.Clock);
      assert.deepEqual(await miseEnPage(onglet), []);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  } finally {
    await serveur.nettoyer();
    petites.effacer();
  }
});
