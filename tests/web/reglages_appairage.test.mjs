// The pairing section of the settings page on a computer without a private address: the
// address step, the code, and tablets that pair and are forgotten while the page is open.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { bancDEssai, ouvrirPageReglages } from './aides.mjs';

const banc = bancDEssai();

// Pairs as a tablet whose browser says `agent`; the server names the tablet from it.
async function appairer(agent) {
  const code = await banc.serveur.codeAppairage();
  const { statut, json, texte } = await banc.serveur.requete('POST', '/api/appairer',
    { corps: { code }, entetes: { 'User-Agent': agent } });
  assert.equal(statut, 200, texte);
  return json.jeton;
}

// Each tablet by its name (the dates and the controls of the list aside).
function tablettes(onglet) {
  return onglet.page.$$eval('#appareils > li', (l) => l.map((li) => ({
    texte: (li.querySelector('.nom-appareil') ?? li).textContent.replace(/\s+/g, ' ').trim(),
    boutons: [...li.querySelectorAll('button')].map((b) => [b.textContent, b.className]),
  })));
}

const enCode = (code) => `${code.slice(0, 3)} ${code.slice(3)}`;

test('without a private address: no network found, no alternatives, no QR code', async (t) => {
  const vue = await banc.serveur.vueReglages();
  if (vue.adresses.length) {
    t.skip(`this computer has a private address (${vue.adresses[0]})`);
    return;
  }
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
  try {
    const { page } = onglet;
    assert.equal(await page.locator('#adresse').textContent(), 'no network found');
    // Even with a local name, nothing is offered in place of the address.
    assert.equal((await page.locator('#autres').textContent()).trim(), '');
    assert.equal(await page.locator('#qr').count(), 1);
    assert.equal(await page.locator('#qr').isVisible(), false);
    assert.equal(await page.locator('#qr svg').count(), 0);
    const qr = await banc.serveur.reglages('GET', '/qr');
    assert.deepEqual([qr.statut, qr.json], [200, { adresse: '', modules: [] }]);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('the code reads 123 456; tablets that pair while the page is open appear; Forget',
  async () => {
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    try {
      const { page } = onglet;
      const code = page.locator('#code');
      assert.equal(await code.textContent(), enCode(await banc.serveur.codeAppairage()));
      assert.deepEqual(await code.evaluate((c) => {
        const s = getComputedStyle(c);
        return [s.fontSize, s.whiteSpace, s.letterSpacing];
      }), ['22px', 'nowrap', '3px']);
      assert.deepEqual(await tablettes(onglet), [{ texte: 'None yet.', boutons: [] }]);

      const jetonIpad = await appairer('Mozilla/5.0 (iPad; CPU OS 9_3_5 like Mac OS X)');
      await appairer('Mozilla/5.0 (Linux; Android 9; SM-T510)');
      const vue = await banc.serveur.vueReglages();
      assert.deepEqual(vue.appareils.map((a) => a.nom), ['iPad', 'Android tablet']);
      // The refresh picks both up, and the new code.
      await page.locator('#appareils > li', { hasText: 'Android tablet' })
        .waitFor({ timeout: 15000 });
      assert.deepEqual(await tablettes(onglet), [
        { texte: 'iPad', boutons: [['Rename', 'discret'], ['Forget', 'discret']] },
        { texte: 'Android tablet', boutons: [['Rename', 'discret'], ['Forget', 'discret']] },
      ]);
      assert.equal(await code.textContent(), enCode(vue.code));

      const envois = [];
      page.on('request', (r) => {
        if (new URL(r.url()).pathname === '/api/reglages/oublier') {
          envois.push(r.postDataJSON());
        }
      });
      await page.locator('#appareils > li', { hasText: 'iPad' })
        .getByRole('button', { name: 'Forget', exact: true }).click();
      assert.equal(await onglet.attendreAvis('Tablet forgotten.'), false);
      assert.deepEqual(envois, [{ id: vue.appareils[0].id }]);
      assert.deepEqual((await tablettes(onglet)).map((x) => x.texte), ['Android tablet']);
      assert.deepEqual((await banc.serveur.vueReglages()).appareils, [vue.appareils[1]]);
      // The forgotten tablet's token no longer opens the deck.
      const etat = await banc.serveur.requete('GET', '/api/etat?version=0',
        { entetes: { 'X-Jeton': jetonIpad } });
      assert.equal(etat.statut, 401);

      await page.locator('#appareils > li', { hasText: 'Android tablet' })
        .getByRole('button', { name: 'Forget', exact: true }).click();
      // The notice still shows from the first Forget: wait for the list itself.
      await page.locator('#appareils > li', { hasText: 'None yet.' }).waitFor({ timeout: 10000 });
      assert.equal(await onglet.attendreAvis('Tablet forgotten.'), false);
      assert.deepEqual(await tablettes(onglet), [{ texte: 'None yet.', boutons: [] }]);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

test('the refresh redraws nothing when only the pages changed elsewhere', async () => {
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { aller: false });
  try {
    const { page } = onglet;
    await onglet.figerHorloge();
    await onglet.aller();
    await onglet.attendrePrete();
    const avant = await page.locator('#main').evaluate((m) => m.textContent);
    await page.evaluate(() => {
      window.__redessins = 0;
      new MutationObserver(() => { window.__redessins++; })
        .observe(document.getElementById('main'), { childList: true, subtree: true });
    });
    await banc.serveur.changerPages([{ nom: 'Elsewhere', touches: [] }]);
    const vues = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/reglages');
    await page.clock.runFor(2600);
    await (await vues).finished();
    // Nothing can show that no redraw comes; give it a moment to come.
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__redessins), 0);
    assert.equal(await page.locator('#main').evaluate((m) => m.textContent), avant);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});
