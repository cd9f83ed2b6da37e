// The list of paired tablets: when each paired and was last in touch, renaming one in place
// (Enter, Escape, a refusal, a refresh while typing), the "Keep the screen on" switch, and
// Forget. The first tests hand the page a view of their own; the last one goes through the
// real server, file included.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { test } from 'node:test';
import { bancDEssai, ouvrirPageReglages } from './aides.mjs';

const banc = bancDEssai();

const AXE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// Serious and critical findings of axe-core within `selecteur`, as "rule: target" lines.
async function axe(page, selecteur) {
  await page.evaluate(AXE);
  return page.evaluate(async (sel) => {
    const r = await window.axe.run(sel, { resultTypes: ['violations'] });
    return r.violations.filter((v) => ['serious', 'critical'].includes(v.impact))
      .flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.target.join(' ')}`));
  }, selecteur);
}

const IPAD = 'Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X)';

// UTC to the minute, as the server sends the last contact.
const aLaMinute = (ms) => `${new Date(ms).toISOString().slice(0, 17)}00Z`;

function lignes(page) {
  return page.$$eval('#appareils > li', (l) => l.map((li) => li.innerText.replace(/\s+/g, ' ').trim()));
}

const item = (page, id) => page.locator(`#appareils > li[data-id="${id}"]`);

// The server's view with the tablets of `etat.appareils`; the two tablet routes change them as
// the server would. `envois` keeps the bodies sent to those routes.
async function vueFactice(page, etat) {
  const envois = [];
  const repondre = async (route) => {
    const vue = await banc.serveur.vueReglages();
    await route.fulfill({ json: { ...vue, appareils: etat.appareils } });
  };
  await page.route((url) => url.pathname === '/api/reglages', repondre);
  await page.route((url) => url.pathname === '/api/reglages/appareil', async (route) => {
    const corps = route.request().postDataJSON();
    envois.push(['appareil', corps]);
    const a = etat.appareils.find((x) => x.id === corps.id);
    if (!a) {
      await route.fulfill({ status: 404, json: { erreur: 'This tablet is no longer paired.' } });
      return;
    }
    if (corps.nom !== undefined) {
      if (corps.nom.length < 1 || corps.nom.length > 40) {
        await route.fulfill({ status: 400, json: { erreur: 'A tablet name has 1 to 40 characters.' } });
        return;
      }
      a.nom = corps.nom;
    }
    if (corps.ecran_allume === true) {
      a.ecran_allume = true;
    } else if (corps.ecran_allume === false) {
      delete a.ecran_allume;
    }
    await repondre(route);
  });
  await page.route((url) => url.pathname === '/api/reglages/oublier', async (route) => {
    const corps = route.request().postDataJSON();
    envois.push(['oublier', corps]);
    etat.appareils = etat.appareils.filter((x) => x.id !== corps.id);
    await repondre(route);
  });
  return envois;
}

test('three iPads read apart: pairing date in local time, last contact, or the name alone',
  async () => {
    const maintenant = Date.now();
    const etat = {
      appareils: [
        { id: 'a', nom: 'iPad', appaire_le: '2026-03-01T13:05:00Z', vu: aLaMinute(maintenant) },
        { id: 'b', nom: 'iPad', appaire_le: '2026-03-02T08:30:07Z',
          vu: aLaMinute(maintenant - 7 * 60000) },
        { id: 'c', nom: 'iPad' },
      ],
    };
    for (const [langue, attendus] of Object.entries({
      en: [/^iPad \(1\) Paired Mar 1, 2026, 2:05\sPM · Active now Keep the screen on Rename Forget$/,
        /^iPad \(2\) Paired Mar 2, 2026, 9:30\sAM · Last seen [78] min ago Keep the screen on Rename Forget$/,
        /^iPad \(3\) Keep the screen on Rename Forget$/],
      fr: [/^iPad \(1\) Associée le 1 mars 2026, 14:05 · Active en ce moment Garder l'écran allumé Renommer Oublier$/,
        /^iPad \(2\) Associée le 2 mars 2026, 09:30 · Vue il y a [78] min Garder l'écran allumé Renommer Oublier$/,
        /^iPad \(3\) Garder l'écran allumé Renommer Oublier$/],
    })) {
      await banc.serveur.reglages('POST', '/langue', { langue });
      const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur,
        { aller: false, fuseau: 'Europe/Paris' });
      try {
        await vueFactice(onglet.page, etat);
        await onglet.aller();
        await onglet.attendrePrete();
        const textes = await lignes(onglet.page);
        assert.equal(textes.length, 3);
        textes.forEach((t, i) => assert.match(t, attendus[i]));
        assert.equal(new Set(textes).size, 3);
        // Each control says which tablet it is for.
        const decrits = await onglet.page.$$eval('#appareils [aria-describedby]', (l) => l.map((e) =>
          document.getElementById(e.getAttribute('aria-describedby'))?.textContent));
        assert.deepEqual(decrits, [1, 2, 3].flatMap((n) => Array(3).fill(`iPad (${n})`)));
        // axe-core adds styles of its own, which the policy refuses: the page is checked first.
        await onglet.verifierSansProbleme();
        await onglet.page.locator('#appareils > li[data-id="b"]')
          .getByRole('button', { name: langue === 'fr' ? 'Renommer' : 'Rename' }).click();
        assert.deepEqual(await axe(onglet.page, '#appareils'), [], langue);
      } finally {
        await onglet.fermer();
      }
    }
    await banc.serveur.reglages('POST', '/langue', { langue: 'en' });
  });

test('rename in place: Escape gives up, a refresh leaves the typing alone, a refusal marks ' +
  'the field, Enter saves; the switch and Forget', async () => {
  const etat = {
    appareils: [
      { id: 'a', nom: 'iPad', appaire_le: '2026-03-01T13:05:00Z' },
      { id: 'b', nom: 'iPad', appaire_le: '2026-03-02T08:30:00Z' },
    ],
  };
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { aller: false });
  try {
    const { page } = onglet;
    const envois = await vueFactice(page, etat);
    await onglet.aller();
    await onglet.attendrePrete();
    const champ = page.getByRole('textbox', { name: 'Tablet name', exact: true });

    await item(page, 'a').getByRole('button', { name: 'Rename', exact: true }).click();
    assert.equal(await champ.evaluate((c) => [c === document.activeElement, c.value,
      c.selectionStart, c.selectionEnd, c.maxLength].join()), 'true,iPad,0,4,40');
    await page.keyboard.type('Hall');
    await page.keyboard.press('Escape');
    assert.equal(await champ.count(), 0);
    assert.match((await lignes(page))[0], /^iPad /);
    assert.equal(await item(page, 'a').getByRole('button', { name: 'Rename', exact: true })
      .evaluate((b) => b === document.activeElement), true);

    await item(page, 'b').getByRole('button', { name: 'Rename', exact: true }).click();
    await page.keyboard.type('Kitchen i');
    // A tablet comes in touch: the list is drawn again under the field being typed in.
    etat.appareils[0].vu = aLaMinute(Date.now());
    await item(page, 'a').locator('.contact').waitFor({ timeout: 10000 });
    assert.equal(await champ.evaluate((c) => [c === document.activeElement, c.value,
      c.selectionStart].join()), 'true,Kitchen i,9');
    await page.keyboard.type('Pad');

    await champ.fill('');
    await page.keyboard.press('Enter');
    assert.equal(await onglet.attendreAvis('A tablet name has 1 to 40 characters.'), true);
    assert.deepEqual(await champ.evaluate((c) => [c === document.activeElement,
      c.getAttribute('aria-invalid'), c.getAttribute('aria-describedby')]), [true, 'true', 'avis']);
    await page.keyboard.type('Kitchen iPad');
    assert.equal(await champ.getAttribute('aria-invalid'), null);
    await page.keyboard.press('Enter');
    assert.equal(await onglet.attendreAvis('Tablet renamed.'), false);
    assert.deepEqual(envois.filter(([, c]) => c.nom !== undefined).map(([, c]) => c),
      [{ id: 'b', nom: '' }, { id: 'b', nom: 'Kitchen iPad' }]);
    assert.match((await lignes(page))[1], /^Kitchen iPad Paired /);
    assert.equal(await item(page, 'b').getByRole('button', { name: 'Rename', exact: true })
      .evaluate((b) => b === document.activeElement), true);

    // The Save and Cancel buttons do what Enter and Escape do.
    await item(page, 'a').getByRole('button', { name: 'Rename', exact: true }).click();
    await champ.fill('Hall iPad');
    await item(page, 'a').getByRole('button', { name: 'Cancel', exact: true }).click();
    assert.match((await lignes(page))[0], /^iPad /);
    await item(page, 'a').getByRole('button', { name: 'Rename', exact: true }).click();
    await champ.fill('  Hall iPad ');
    await item(page, 'a').getByRole('button', { name: 'Save', exact: true }).click();
    await onglet.attendreAvis('Tablet renamed.');
    assert.deepEqual(envois.at(-1), ['appareil', { id: 'a', nom: 'Hall iPad' }]);

    const interrupteur = item(page, 'a').getByRole('switch', { name: 'Keep the screen on' });
    assert.equal(await interrupteur.isChecked(), false);
    await interrupteur.check();
    await page.waitForFunction(() => document.querySelector('#appareils > li[data-id="a"] [role="switch"]')?.checked);
    assert.deepEqual(envois.at(-1), ['appareil', { id: 'a', ecran_allume: true }]);
    await item(page, 'a').getByRole('switch').uncheck();
    assert.deepEqual(envois.at(-1), ['appareil', { id: 'a', ecran_allume: false }]);

    await item(page, 'a').getByRole('button', { name: 'Forget', exact: true }).click();
    assert.equal(await onglet.attendreAvis('Tablet forgotten.'), false);
    assert.deepEqual(envois.at(-1), ['oublier', { id: 'a' }]);
    assert.deepEqual((await lignes(page)).map((l) => l.split(' Paired')[0]), ['Kitchen iPad']);
    await onglet.verifierSansProbleme({ statuts: [400] });
  } finally {
    await onglet.fermer();
  }
});

// Through the real server: two tablets of the same kind, renamed, kept awake, one forgotten.
test('two iPads paired for real: told apart, renamed, kept awake and forgotten, in the file',
  async (t) => {
    for (const _ of [1, 2]) {
      const code = await banc.serveur.codeAppairage();
      const { statut } = await banc.serveur.requete('POST', '/api/appairer',
        { corps: { code }, entetes: { 'User-Agent': IPAD } });
      assert.equal(statut, 200);
    }
    const vue = await banc.serveur.vueReglages();
    assert.ok(vue.appareils.every((a) => a.appaire_le), 'each tablet has its pairing date');
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    try {
      const { page } = onglet;
      const [premier, second] = vue.appareils.slice(-2);
      const textes = await lignes(page);
      assert.equal(new Set(textes).size, textes.length, textes.join(' / '));
      await item(page, second.id).getByRole('button', { name: 'Rename', exact: true }).click();
      await page.getByRole('textbox', { name: 'Tablet name', exact: true }).fill('Hall iPad');
      await page.keyboard.press('Enter');
      await onglet.attendreAvis('Tablet renamed.');
      await item(page, second.id).getByRole('switch').check();
      await page.waitForFunction((id) => document.querySelector(
        `#appareils > li[data-id="${id}"] [role="switch"]`)?.checked, second.id);
      await item(page, premier.id).getByRole('button', { name: 'Forget', exact: true }).click();
      await onglet.attendreAvis('Tablet forgotten.');

      const apres = (await banc.serveur.vueReglages()).appareils;
      assert.deepEqual(apres.map((a) => [a.id, a.nom, a.ecran_allume ?? false]),
        [[second.id, 'Hall iPad', true]]);
      const fichier = JSON.parse(readFileSync(join(banc.serveur.dossier, 'reglages.json'), 'utf8'));
      const stockes = fichier.appareils ?? fichier.tablettes ?? [];
      assert.equal(JSON.stringify(stockes).includes(premier.id), false);
      assert.equal(JSON.stringify(stockes).includes('Hall iPad'), true);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });
