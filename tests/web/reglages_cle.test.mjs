// The settings page: its key, its first load and refresh, the page around the sections, and
// what it says when the server is gone.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  attendreQue, bancDEssai, demarrerServeur, ouvrirPageReglages, Reglages,
} from './aides.mjs';

const banc = bancDEssai();

const REFUSEE = 'Reopen the settings from the Quillmarsh icon.';

// Requests of the page to the settings view, with the key they carried.
function suivreVues(page) {
  const vues = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname === '/api/reglages') {
      vues.push(r.headers()['x-admin']);
    }
  });
  return vues;
}

test('the key moves from the address into the tab, lasts across a reload, and no other tab has it',
  async () => {
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { aller: false });
    try {
      const { page, contexte } = onglet;
      const vues = suivreVues(page);
      await onglet.aller();
      await onglet.attendrePrete();
      assert.equal(page.url(), `${banc.serveur.adresse}/reglages`);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('cle')), banc.serveur.cle);
      assert.deepEqual(vues, [banc.serveur.cle]);
      // Replaced, not pushed: Back leaves the page instead of showing the key again.
      await page.goBack();
      assert.equal(page.url(), 'about:blank');
      await page.goForward();
      assert.equal(page.url(), `${banc.serveur.adresse}/reglages`);
      await onglet.attendrePrete();
      assert.equal((await onglet.avis()).visible, false);

      await page.reload();
      await onglet.attendrePrete();
      assert.equal(page.url(), `${banc.serveur.adresse}/reglages`);
      assert.ok(vues.length >= 2 && vues.every((c) => c === banc.serveur.cle));
      await onglet.verifierSansProbleme();

      // Session storage belongs to one tab: a second tab of the same browser has no key.
      const autre = new Reglages(contexte, await contexte.newPage(), banc.serveur, '/reglages');
      await autre.aller();
      assert.equal(await autre.attendreAvis(REFUSEE), true);
      assert.equal(await autre.visible('#main'), false);
      await autre.verifierSansProbleme({ statuts: [401] });
    } finally {
      await onglet.fermer();
    }
  });

for (const [quoi, cle] of [['without a key', null], ['with a stale key', 'A'.repeat(32)]]) {
  test(`opened ${quoi}, the page shows the refused-key error, no main area, and stops`,
    async () => {
      const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { cle, aller: false });
      try {
        const { page } = onglet;
        await onglet.figerHorloge();
        const vues = suivreVues(page);
        await onglet.aller();
        assert.equal(await onglet.attendreAvis(REFUSEE), true);
        assert.equal(page.url(), `${banc.serveur.adresse}/reglages`);
        assert.equal(await onglet.visible('#main'), false);
        assert.equal(await onglet.visible('header'), true);
        assert.equal(await onglet.visible('footer'), true);
        // Nothing refreshes after a failed first load.
        await page.clock.runFor(8000);
        assert.equal(vues.length, 1);
        assert.equal((await onglet.avis()).texte, REFUSEE);
        await onglet.verifierSansProbleme({ statuts: [401] });
      } finally {
        await onglet.fermer();
      }
    });
}

test('after the first view the page asks for it again every 2500 ms', async () => {
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur, { aller: false });
  try {
    const { page } = onglet;
    await onglet.figerHorloge();
    const vues = suivreVues(page);
    await onglet.aller();
    await onglet.attendrePrete();
    assert.equal(vues.length, 1);
    await page.clock.runFor(2400);
    assert.equal(vues.length, 1);
    await page.clock.runFor(200);
    await attendreQue(() => vues.length === 2, { quoi: 'the first refresh' });
    // A tick that comes while the last view is still on its way is skipped, and that answer
    // arrives in real time while the page clock stands still: move on period by period.
    for (let periode = 0; periode < 4 && vues.length < 3; periode++) {
      await page.clock.runFor(2500);
      await attendreQue(() => vues.length === 3, { delai: 1500, quoi: 'the second refresh' })
        .catch(() => {});
    }
    assert.equal(vues.length, 3);
    assert.ok(vues.every((c) => c === banc.serveur.cle));
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('the page: title, header, sections with their headings, the footer on a Linux view',
  async () => {
    const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur);
    try {
      const { page } = onglet;
      const texte = (sel) => page.locator(sel).evaluate((e) => e.textContent.trim());
      assert.equal(await page.title(), 'Quillmarsh settings');
      assert.equal(await page.locator('head link[rel~="icon"]').getAttribute('href'), '/icone.png');
      assert.equal(await page.locator('head link[rel="stylesheet"]').getAttribute('href'),
        '/reglages.css');
      assert.deepEqual(await page.$$eval('script', (s) => s.map((e) => e.getAttribute('src'))),
        ['/langue.js', '/combinaison.js', '/arrangement.js', '/reglages.js']);
      const icone = page.locator('header img');
      assert.deepEqual([await icone.getAttribute('src'), await icone.getAttribute('alt')],
        ['/icone.png', '']);
      assert.deepEqual(await icone.evaluate((i) => [i.width, i.height]), [40, 40]);
      assert.equal(await texte('header h1'), 'Quillmarsh');

      const sections = await page.$$eval('section[aria-labelledby]', (liste) => liste.map((s) => {
        const titre = document.getElementById(s.getAttribute('aria-labelledby'));
        return [s.getAttribute('aria-labelledby'), titre?.textContent.trim(),
          s.contains(titre), !s.hidden];
      }));
      assert.deepEqual(sections, [
        ['t-grille', 'Your deck', true, true],
        ['t-tablette', 'Pair a tablet', true, true],
        // Linux needs no permission to press keys: the section is for a Mac.
        ['t-clavier', 'macOS permission', true, false],
        ['t-maison', 'Home Assistant', true, true],
        // Linux has an autostart entry: the switch shows.
        ['t-connexion', 'Start at login', true, true],
      ]);
      assert.equal(await page.locator('#grille').getAttribute('aria-labelledby'), 't-grille');
      assert.equal(await page.locator('#s-clavier').isVisible(), false);
      const etapes = await page.$$eval('#etapes > li', (l) => l.map((e) => ({
        texte: e.textContent.replace(/\s+/g, ' ').trim(),
        ids: [...e.querySelectorAll('[id]')].map((x) => x.id),
      })));
      assert.equal(etapes.length, 3);
      assert.equal(etapes[0].texte, 'Connect the tablet to the same Wi-Fi as this computer.');
      assert.ok(etapes[1].texte.startsWith('In its browser, type this address: '), etapes[1].texte);
      assert.ok(['adresse', 'autres'].every((id) => etapes[1].ids.includes(id)));
      assert.ok(etapes[2].texte.startsWith('On the tablet, type the code: '), etapes[2].texte);
      assert.ok(etapes[2].ids.includes('code'));
      assert.equal(await page.locator('#etapes').evaluate((e) => e.tagName), 'OL');
      assert.equal(await page.locator('#adresse').evaluate((e) => e.tagName), 'STRONG');
      assert.equal(await page.locator('#code').evaluate((e) => e.tagName), 'STRONG');
      assert.ok(await page.getByText('For a full screen, add the page to the tablet home screen,' +
        ' open it from that icon, then type the code.', { exact: true }).isVisible());
      assert.ok(await page.getByText('Paired tablets', { exact: true }).isVisible());
      assert.equal(await page.locator('#editeur').getAttribute('autocomplete'), 'off');
      assert.equal(await page.locator('#maison').getAttribute('autocomplete'), 'off');
      assert.equal(await page.locator('#touches').evaluate((t) => t.parentElement.id), 'etabli');
      assert.equal(await page.locator('#editeur').evaluate((t) => t.parentElement.id), 'etabli');

      assert.equal(await texte('#version'), 'Version 1.0.0');
      const aide = page.locator('footer a#aide');
      assert.equal(await aide.textContent(), 'Help');
      assert.equal(await aide.getAttribute('target'), '_blank');
      assert.match(await aide.getAttribute('rel'), /\bnoopener\b/);
      assert.match(await aide.getAttribute('href'), /^https:\/\/[^/]+(\/[^/]+)*\/install$/);
      assert.equal(await page.locator('footer label.langue').evaluate((l) => {
        const copie = l.cloneNode(true);
        copie.querySelector('select').remove();
        return copie.textContent.trim();
      }), 'Language');
      assert.deepEqual(await page.$$eval('#langue option', (o) => o.map((e) =>
        [e.value, e.textContent, e.selected])),
      [['en', 'English', true], ['fr', 'Français', false]]);
      assert.equal(await page.locator('label.langue #langue').count(), 1);
      await onglet.verifierSansProbleme();
    } finally {
      await onglet.fermer();
    }
  });

test('two columns at 1280 px, one below 820 px with a narrower grid padding', async () => {
  const onglet = await ouvrirPageReglages(banc.navigateur, banc.serveur,
    { largeur: 1280, hauteur: 800 });
  try {
    const { page } = onglet;
    const mesure = () => page.evaluate(() => {
      const e = document.getElementById('etabli');
      const t = document.getElementById('touches');
      return {
        colonnes: getComputedStyle(e).gridTemplateColumns.split(' ').map(parseFloat),
        ecart: getComputedStyle(e).columnGap,
        remplissage: getComputedStyle(t).paddingLeft,
        largeurPage: document.documentElement.scrollWidth,
      };
    });
    const large = await mesure();
    assert.equal(large.colonnes.length, 2);
    assert.equal(large.ecart, '28px');
    // 1.55 parts against 1, the second at least 290 px.
    assert.ok(Math.abs(large.colonnes[0] / large.colonnes[1] - 1.55) < 0.02, String(large.colonnes));
    assert.equal(large.remplissage, '26px');
    await page.setViewportSize({ width: 800, height: 1000 });
    const etroit = await mesure();
    assert.equal(etroit.colonnes.length, 1);
    assert.equal(etroit.remplissage, '14px');
    assert.ok(etroit.largeurPage <= 800, `the page is ${etroit.largeurPage} px wide`);
    await onglet.verifierSansProbleme();
  } finally {
    await onglet.fermer();
  }
});

test('with the server gone, an action says so and the refresh stays silent', async () => {
  const seul = await demarrerServeur();
  const onglet = await ouvrirPageReglages(banc.navigateur, seul, { aller: false });
  try {
    const { page } = onglet;
    await onglet.figerHorloge();
    await onglet.aller();
    await onglet.attendrePrete();
    await seul.arreter();
    await page.clock.runFor(6000);
    assert.equal((await onglet.avis()).visible, false);
    page.once('dialog', (d) => d.accept('Music'));
    await page.locator('#pages button.discret', { hasText: /^Add a page$/ }).click();
    assert.equal(await onglet.attendreAvis(
      'Quillmarsh is no longer running on this computer. Start it again.'), true);
    await onglet.verifierSansProbleme({ horsLigne: true });
  } finally {
    await onglet.fermer();
    await seul.nettoyer();
  }
});
