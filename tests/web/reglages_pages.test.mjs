// Pages in the settings page: added, renamed and deleted through the browser's dialogs, and
// the server's limit of twenty.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bancDEssai, ouvrirPageReglages, touche } from './aides.mjs';

const BUREAU = { nom: 'Desk', touches: [touche.minuteur('tea', 0, 'Tea', 300)] };

const banc = bancDEssai({ reglages: { pages: [BUREAU] } });

// Answers the next dialog with `reponse` (a text for a prompt, true or false for a confirm,
// null to cancel) and resolves to what it asked.
function repondre(page, reponse) {
  return new Promise((fin) => {
    page.once('dialog', async (d) => {
      fin({ type: d.type(), message: d.message(), defaut: d.defaultValue() });
      if (reponse === null || reponse === false) {
        await d.dismiss();
      } else {
        await d.accept(reponse === true ? undefined : reponse);
      }
    });
  });
}

function bouton(onglet, nom) {
  return onglet.page.locator('#pages button.discret', { hasText: new RegExp(`^${nom}$`) });
}

function styleAvis(onglet) {
  return onglet.page.locator('#avis').evaluate((a) => {
    const s = getComputedStyle(a);
    return [s.backgroundColor, s.color, s.position, s.top];
  });
}

async function nomsDePages() {
  return (await banc.serveur.vueReglages()).pages.map((p) => p.nom);
}

// The page's posts of all pages, counted to show that a cancelled dialog sends nothing.
function suivreEnvois(page) {
  const envois = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/reglages/pages') {
      envois.push(r.postDataJSON());
    }
  });
  return envois;
}

test('add, rename and delete a page through the dialogs; cancelling does nothing', async () => {
  await banc.serveur.changerPages([BUREAU]);
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    const envois = suivreEnvois(page);
    // One page cannot be deleted.
    assert.deepEqual(await onglet.boutonsDePage(), ['Add a page', 'Rename']);

    for (const reponse of [null, '']) {
      const question = repondre(page, reponse);
      await bouton(onglet, 'Add a page').click();
      assert.deepEqual(await question,
        { type: 'prompt', message: 'Name of the new page', defaut: 'Page 2' });
    }
    await onglet.caseN(3).click();
    const question = repondre(page, '  Music  ');
    await bouton(onglet, 'Add a page').click();
    await question;
    assert.equal(await onglet.attendreAvis('Page added.'), false);
    assert.deepEqual(await styleAvis(onglet),
      ['rgb(22, 35, 31)', 'rgb(255, 255, 255)', 'sticky', '12px']);
    assert.equal(envois.length, 1);
    assert.deepEqual(await nomsDePages(), ['Desk', 'Music']);
    assert.deepEqual((await banc.serveur.vueReglages()).pages[1], { nom: 'Music', touches: [] });
    assert.deepEqual(await onglet.onglets(),
      [{ nom: 'Desk', presse: false }, { nom: 'Music', presse: true }]);
    const cases = await onglet.cases();
    assert.deepEqual(cases.map((c) => c.nom), Array(12).fill('Add'));
    assert.equal(cases.findIndex((c) => c.presse), 0);
    assert.deepEqual(await onglet.boutonsDePage(), ['Add a page', 'Rename', 'Delete page']);

    for (const reponse of [null, '']) {
      const q = repondre(page, reponse);
      await bouton(onglet, 'Rename').click();
      assert.deepEqual(await q, { type: 'prompt', message: 'Page name', defaut: 'Music' });
    }
    const renommer = repondre(page, ' Songs ');
    await bouton(onglet, 'Rename').click();
    await renommer;
    assert.equal(await onglet.attendreAvis('Page renamed.'), false);
    assert.deepEqual(await nomsDePages(), ['Desk', 'Songs']);
    assert.deepEqual(await onglet.onglets(),
      [{ nom: 'Desk', presse: false }, { nom: 'Songs', presse: true }]);

    const refuser = repondre(page, false);
    await bouton(onglet, 'Delete page').click();
    assert.deepEqual(await refuser,
      { type: 'confirm', message: 'Delete the page “Songs” and its keys?', defaut: '' });
    assert.equal(envois.length, 2);
    const confirmer = repondre(page, true);
    await bouton(onglet, 'Delete page').click();
    await confirmer;
    assert.equal(await onglet.attendreAvis('Page deleted.'), false);
    assert.equal(envois.length, 3);
    assert.deepEqual(await nomsDePages(), ['Desk']);
    assert.deepEqual(await onglet.onglets(), [{ nom: 'Desk', presse: true }]);
    assert.deepEqual((await onglet.cases())[0], {
      classe: 'ambre', nom: 'Tea', resume: '5 min', presse: true,
    });
    assert.deepEqual(await onglet.boutonsDePage(), ['Add a page', 'Rename']);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('deleting a page among three goes back to the first; its keys go with it', async () => {
  await banc.serveur.changerPages([
    BUREAU,
    { nom: 'Kitchen', touches: [touche.minuteur('egg', 0, 'Egg', 90)] },
    { nom: 'Office', touches: [] },
  ]);
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    await page.locator('#pages button:not(.discret)', { hasText: /^Kitchen$/ }).click();
    const confirmer = repondre(page, true);
    await bouton(onglet, 'Delete page').click();
    assert.equal((await confirmer).message, 'Delete the page “Kitchen” and its keys?');
    await onglet.attendreAvis('Page deleted.');
    assert.deepEqual(await nomsDePages(), ['Desk', 'Office']);
    assert.deepEqual(await onglet.onglets(),
      [{ nom: 'Desk', presse: true }, { nom: 'Office', presse: false }]);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('the twenty-first page is refused with the server message, which stays', async () => {
  const vingt = Array.from({ length: 20 }, (_, i) => ({ nom: `P${i + 1}`, touches: [] }));
  await banc.serveur.changerPages(vingt);
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { aller: false });
  try {
    const { page } = onglet;
    await onglet.figerHorloge();
    await onglet.aller();
    await onglet.attendrePrete();
    const question = repondre(page, 'Extra');
    await bouton(onglet, 'Add a page').click();
    assert.equal((await question).defaut, 'Page 21');
    assert.equal(await onglet.attendreAvis('20 pages at most.'), true);
    assert.deepEqual(await styleAvis(onglet),
      ['rgb(156, 34, 19)', 'rgb(255, 255, 255)', 'sticky', '12px']);
    await page.clock.runFor(8000);
    assert.deepEqual(await onglet.avis(),
      { texte: '20 pages at most.', erreur: true, visible: true });
    assert.equal((await onglet.onglets()).length, 20);
    assert.equal((await onglet.onglets()).findIndex((o) => o.presse), 0);
    assert.equal((await nomsDePages()).length, 20);
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});

test('a page name the server refuses keeps the old name and shows why', async () => {
  await banc.serveur.changerPages([BUREAU]);
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    const question = repondre(page, 'A name far longer than twenty-four');
    await bouton(onglet, 'Rename').click();
    await question;
    assert.equal(await onglet.attendreAvis('A page name has 1 to 24 characters.'), true);
    assert.deepEqual(await onglet.onglets(), [{ nom: 'Desk', presse: true }]);
    assert.deepEqual(await nomsDePages(), ['Desk']);
    await onglet.verifierSansProbleme({ statuts: [422] });
  } finally {
    await onglet.fermer();
  }
});
