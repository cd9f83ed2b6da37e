/* Arranging the deck in the settings page: moving and copying keys, the order of the pages,
   undo and redo, and the deck file. The functions on page lists work on copies and are pure;
   `brancher` wires them to the page (reglages.js). Every arrangement is one save of the whole
   list of pages, so the server checks it as a whole and wakes the tablets once. */
(() => {
  'use strict';

  const PLACES = 12;
  const COLONNES = 4;
  // Steps back that one visit of the page keeps.
  const PAS_MAX = 50;
  // A press that travels further than this, in CSS pixels, is a drag rather than a click; a
  // finger wavers more than a mouse.
  const SEUIL_GLISSER = 6;
  const SEUIL_DOIGT = 12;
  const FORMAT = 'quillmarsh-deck';
  const VERSION_FORMAT = 1;
  const NOM_IMAGE = /^[0-9a-f]{64}$/;

  const tr = window.traduire;
  const cloner = (v) => structuredClone(v);

  // ---- The page list ----

  const toucheEn = (pages, { page, place }) => pages[page]?.touches.find((t) => t.place === place);

  // The first free slot from `depuis` on, going round to the first; -1 on a full page.
  function placeLibre(page, depuis = 0) {
    const prises = new Set(page.touches.map((t) => t.place));
    for (let k = 0; k < PLACES; k++) {
      const n = (depuis + k) % PLACES;
      if (!prises.has(n)) {
        return n;
      }
    }
    return -1;
  }

  // The key at `de` goes to `vers`; a key already there takes the first one's slot. Null when
  // there is nothing to move. The other keys keep their order in the list.
  function deplacer(pages, de, vers) {
    if ((de.page === vers.page && de.place === vers.place) || !Number.isInteger(vers.place) ||
      vers.place < 0 || vers.place >= PLACES || !pages[vers.page] || !toucheEn(pages, de)) {
      return null;
    }
    const copie = cloner(pages);
    const t = toucheEn(copie, de);
    const autre = toucheEn(copie, vers);
    if (de.page !== vers.page) {
      copie[de.page].touches = copie[de.page].touches.filter((x) => x !== t);
      copie[vers.page].touches = copie[vers.page].touches.filter((x) => x !== autre);
      copie[vers.page].touches.push(t);
      if (autre) {
        copie[de.page].touches.push(autre);
      }
    }
    t.place = vers.place;
    if (autre) {
      autre.place = de.place;
    }
    return copie;
  }

  // The neighbouring slot in the direction of an arrow key, or -1 at the edge of the grid.
  function voisine(place, fleche) {
    const colonne = place % COLONNES;
    switch (fleche) {
      case 'ArrowLeft': return colonne > 0 ? place - 1 : -1;
      case 'ArrowRight': return colonne < COLONNES - 1 ? place + 1 : -1;
      case 'ArrowUp': return place - COLONNES >= 0 ? place - COLONNES : -1;
      case 'ArrowDown': return place + COLONNES < PLACES ? place + COLONNES : -1;
      default: return -1;
    }
  }

  // The key at `de` to the first free slot of another page: { pages, place }, { plein: true }
  // when that page has none, or null when there is nothing to do.
  function versPage(pages, de, cible) {
    if (!pages[cible] || cible === de.page || !toucheEn(pages, de)) {
      return null;
    }
    const place = placeLibre(pages[cible]);
    if (place < 0) {
      return { plein: true };
    }
    return { pages: deplacer(pages, de, { page: cible, place }), place };
  }

  // What the view adds to a key for the page alone, taken out before a key is sent or kept.
  function nettoyer(t) {
    if (t.image_absente === true) {
      delete t.image;
    }
    delete t.image_absente;
    return t;
  }

  function pagesPropres(pages) {
    const copie = cloner(pages);
    for (const p of copie) {
      p.touches?.forEach?.(nettoyer);
    }
    return copie;
  }

  // A copy is a key of its own: a new id, so a timer's copy starts stopped. A picture is a
  // name of a stored file, shared by both.
  function copier(t, id) {
    const copie = nettoyer(cloner(t));
    copie.id = id;
    return copie;
  }

  // `t` into `page` at `place`, or the next free slot after it: { pages, place } or { plein }.
  function poser(pages, page, place, t) {
    const libre = placeLibre(pages[page], place);
    if (libre < 0) {
      return { plein: true };
    }
    const copie = cloner(pages);
    copie[page].touches.push({ ...cloner(t), place: libre });
    return { pages: copie, place: libre };
  }

  function deplacerPage(pages, de, vers) {
    if (de === vers || !pages[de] || !pages[vers]) {
      return null;
    }
    const copie = cloner(pages);
    const [page] = copie.splice(de, 1);
    copie.splice(vers, 0, page);
    return copie;
  }

  // The same deck whatever the order of the members, which the server sorts.
  function canonique(v) {
    if (Array.isArray(v)) {
      return v.map(canonique);
    }
    if (v && typeof v === 'object') {
      return Object.fromEntries(Object.keys(v).sort().map((k) => [k, canonique(v[k])]));
    }
    return v;
  }

  const memesPages = (a, b) => JSON.stringify(canonique(a)) === JSON.stringify(canonique(b));

  // The arrangements of this visit, oldest first, and the one the server holds now. A step
  // says what it expects to find and what it puts in its place.
  class Histoire {
    constructor(max = PAS_MAX) {
      this.max = max;
      this.etats = [];
      this.pos = -1;
    }

    depart(pages) {
      this.etats = [cloner(pages)];
      this.pos = 0;
    }

    // A new arrangement, after a save: the steps that were undone are gone.
    noter(pages) {
      if (this.pos >= 0 && memesPages(this.etats[this.pos], pages)) {
        return;
      }
      this.etats.splice(this.pos + 1);
      this.etats.push(cloner(pages));
      if (this.etats.length > this.max + 1) {
        this.etats.shift();
      }
      this.pos = this.etats.length - 1;
    }

    peut(sens) {
      const cible = this.pos + sens;
      return cible >= 0 && cible < this.etats.length;
    }

    pas(sens) {
      return this.peut(sens)
        ? { sens, attendues: this.etats[this.pos], cible: this.etats[this.pos + sens] } : null;
    }

    // The step is saved; the server's answer is what that arrangement now is.
    avancer(sens, pages) {
      this.pos += sens;
      this.etats[this.pos] = cloner(pages);
    }
  }

  const compter = (pages) => ({
    pages: pages.length,
    touches: pages.reduce((n, p) => n + (Array.isArray(p?.touches) ? p.touches.length : 0), 0),
  });

  // ---- The deck file ----

  function imagesUtilisees(pages) {
    const noms = new Set();
    for (const p of pages) {
      for (const t of Array.isArray(p?.touches) ? p.touches : []) {
        if (typeof t?.image === 'string' && t.image) {
          noms.add(t.image);
        }
      }
    }
    return [...noms];
  }

  function versBase64(octets) {
    let binaire = '';
    for (let i = 0; i < octets.length; i += 0x8000) {
      binaire += String.fromCharCode(...octets.subarray(i, i + 0x8000));
    }
    return btoa(binaire);
  }

  function depuisBase64(texte) {
    try {
      const binaire = atob(texte);
      const octets = new Uint8Array(binaire.length);
      for (let i = 0; i < binaire.length; i++) {
        octets[i] = binaire.charCodeAt(i);
      }
      return octets;
    } catch {
      return null;
    }
  }

  // Only PNG and JPEG go up again; anything else (an app's SVG icon) stays behind.
  function typeImage(octets) {
    const debut = (signature) => signature.every((o, i) => octets[i] === o);
    if (debut([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) {
      return 'image/png';
    }
    if (debut([0xff, 0xd8, 0xff])) {
      return 'image/jpeg';
    }
    return null;
  }

  const deuxChiffres = (n) => String(n).padStart(2, '0');
  const nomFichier = (date) =>
    `quillmarsh-${date.getFullYear()}-${deuxChiffres(date.getMonth() + 1)}-${deuxChiffres(date.getDate())}.json`;

  // The pages and the bytes of their pictures; nothing else of the settings goes in.
  function texteDeck(pages, images) {
    return `${JSON.stringify({ format: FORMAT, version: VERSION_FORMAT, pages, images }, null, 2)}\n`;
  }

  // { pages, images } from a deck file, or an Error saying why it is not one. The keys
  // themselves are the server's to check, with the rules of a save.
  function lireDeck(texte) {
    let v;
    try {
      v = JSON.parse(texte);
    } catch {
      v = null;
    }
    if (!v || typeof v !== 'object' || v.format !== FORMAT || !Array.isArray(v.pages)) {
      throw new Error(tr('This file is not a Quillmarsh deck.'));
    }
    if (typeof v.version !== 'number' || v.version > VERSION_FORMAT) {
      throw new Error(tr('This deck comes from a newer Quillmarsh.'));
    }
    const images = {};
    if (v.images && typeof v.images === 'object' && !Array.isArray(v.images)) {
      for (const [nom, donnees] of Object.entries(v.images)) {
        if (NOM_IMAGE.test(nom) && typeof donnees === 'string') {
          images[nom] = donnees;
        }
      }
    }
    return { pages: v.pages, images };
  }

  // ---- The page ----

  // What reglages.js lends: its state, its requests and its drawing.
  let ctx = null;
  const histoire = new Histoire();
  // The key copied with Ctrl+C, for any page of this tab.
  let papier = null;
  // Arrangements run one after another, each from the view its predecessor left.
  let file = Promise.resolve();
  // The drag under way: what is dragged, where from, and where it would land.
  let glisse = null;
  let dialogue = null;

  const $ = (id) => document.getElementById(id);
  const vue = () => ctx.serveur.vue;
  const nomPage = (i) => vue().pages[i]?.nom ?? '';

  function enFile(action) {
    file = file.then(action).catch((e) => ctx.avis(e?.message || String(e), true));
    return file;
  }

  // The server's view again after a refusal, so that the grid shows what is stored.
  async function relire() {
    try {
      ctx.prendreVue(await ctx.appeler(''));
    } catch {
      // The notice already says what went wrong.
    }
    if (ctx.ecran.page >= vue().pages.length) {
      ctx.ecran.page = 0;
    }
    ctx.choisir(ctx.ecran.place);
  }

  // One save of the whole list. `apres` redraws once the view is in; a refusal shows the
  // server's message over a grid read afresh.
  async function enregistrer(pages, message, apres, noter = true) {
    let nouvelle;
    try {
      nouvelle = await ctx.appeler('/pages', { pages: pagesPropres(pages) });
    } catch (e) {
      await relire();
      ctx.avis(e.message, true);
      return false;
    }
    ctx.prendreVue(nouvelle);
    if (noter) {
      histoire.noter(nouvelle.pages);
    }
    apres();
    ctx.avis(message);
    return true;
  }

  // The page follows the key to its new slot; a keyboard user's focus goes with it.
  function montrer(page, place, focus) {
    ctx.ecran.page = Math.min(page, vue().pages.length - 1);
    ctx.choisir(place);
    if (focus) {
      ctx.caseN(place)?.focus();
    }
  }

  const dansLaGrille = () => $('touches').contains(document.activeElement);

  function deplacerVers(de, vers, focus) {
    return enFile(async () => {
      const pages = vue().pages;
      const autre = toucheEn(pages, vers);
      const nouvelles = deplacer(pages, de, vers);
      if (!nouvelles) {
        return;
      }
      const message = autre ? tr('Swapped with “{}”.', autre.libelle) : tr('Key moved to slot {}.', String(vers.place + 1));
      await enregistrer(nouvelles, message, () => montrer(vers.page, vers.place, focus));
    });
  }

  function deplacerVersPage(de, cible, suivre, focus) {
    return enFile(async () => {
      const r = versPage(vue().pages, de, cible);
      if (!r) {
        return;
      }
      if (r.plein) {
        ctx.avis(tr('The page “{}” is full.', nomPage(cible)), true);
        return;
      }
      await enregistrer(r.pages, tr('Key moved to the page “{}”.', nomPage(cible)), () => {
        if (suivre) {
          montrer(cible, r.place, focus);
        } else {
          montrer(de.page, de.place, false);
        }
      });
    });
  }

  function changerOrdre(de, vers) {
    return enFile(async () => {
      const nouvelles = deplacerPage(vue().pages, de, vers);
      if (!nouvelles) {
        return;
      }
      const courante = ctx.ecran.page;
      // The page on screen stays on screen, wherever it went.
      let suivie = courante;
      if (courante === de) {
        suivie = vers;
      } else if (de < courante && vers >= courante) {
        suivie = courante - 1;
      } else if (de > courante && vers <= courante) {
        suivie = courante + 1;
      }
      await enregistrer(nouvelles, tr('Page moved to position {}.', String(vers + 1)), () => {
        ctx.ecran.page = suivie;
        ctx.choisir(ctx.ecran.place);
      });
    });
  }

  function poserCopie(t, depuis, message, focus) {
    return enFile(async () => {
      const page = ctx.ecran.page;
      const r = poser(vue().pages, page, depuis, copier(t, ctx.nouvelId()));
      if (r.plein) {
        ctx.avis(tr('The page “{}” is full.', nomPage(page)), true);
        return;
      }
      await enregistrer(r.pages, message, () => montrer(page, r.place, focus));
    });
  }

  function dupliquer() {
    const t = ctx.toucheA(ctx.ecran.place);
    if (!t) {
      ctx.avis(tr('Choose a key first.'), true);
      return;
    }
    poserCopie(t, (ctx.ecran.place + 1) % PLACES, tr('Key duplicated.'), false);
  }

  function copierSelection() {
    const t = ctx.toucheA(ctx.ecran.place);
    if (!t) {
      return false;
    }
    papier = nettoyer(cloner(t));
    ctx.avis(tr('Key copied.'));
    return true;
  }

  function coller(focus) {
    if (!papier) {
      ctx.avis(tr('Copy a key first.'), true);
      return;
    }
    poserCopie(papier, ctx.ecran.place, tr('Key pasted.'), focus);
  }

  // ---- Undo and redo ----

  function pas(sens) {
    return enFile(async () => {
      const etape = histoire.pas(sens);
      if (!etape) {
        ctx.avis(sens < 0 ? tr('Nothing to undo.') : tr('Nothing to redo.'));
        return;
      }
      // What another tab or the server did since is not replaced without asking.
      const actuelle = await ctx.appeler('');
      if (!memesPages(actuelle.pages, etape.attendues)) {
        const remplacer = await demander({
          titre: tr('The pages changed elsewhere'),
          texte: tr('Another tab or Quillmarsh itself changed the pages since your last change here. Replace them with the arrangement you are going back to?'),
          oui: tr('Replace them'),
          non: tr('Keep them'),
        });
        if (!remplacer) {
          ctx.prendreVue(actuelle);
          histoire.noter(actuelle.pages);
          if (ctx.ecran.page >= actuelle.pages.length) {
            ctx.ecran.page = 0;
          }
          ctx.choisir(ctx.ecran.place);
          ctx.avis(tr('The pages stay as they are.'));
          return;
        }
      }
      await enregistrer(etape.cible, sens < 0 ? tr('Change undone.') : tr('Change redone.'), () => {
        histoire.avancer(sens, vue().pages);
        montrer(ctx.ecran.page, ctx.ecran.place, false);
      }, false);
    });
  }

  // ---- The question dialog ----

  // Resolves to true for `oui`, false for `non`, Escape or a click outside.
  function demander({ titre, texte, details = [], note = null, oui, non }) {
    dialogue?.close('');
    const boiteDialogue = document.createElement('dialog');
    boiteDialogue.className = 'question';
    boiteDialogue.setAttribute('aria-labelledby', 'question-titre');
    const h = document.createElement('h2');
    h.id = 'question-titre';
    h.textContent = titre;
    const p = document.createElement('p');
    p.textContent = texte;
    boiteDialogue.append(h, p);
    if (details.length) {
      const liste = document.createElement('ul');
      liste.className = 'comptes';
      liste.append(...details.map((d) => {
        const li = document.createElement('li');
        li.textContent = d;
        return li;
      }));
      boiteDialogue.append(liste);
    }
    if (note) {
      const n = document.createElement('p');
      n.className = 'aide';
      n.textContent = note;
      boiteDialogue.append(n);
    }
    const boutons = document.createElement('div');
    boutons.className = 'boutons';
    const bOui = document.createElement('button');
    bOui.type = 'button';
    bOui.textContent = oui;
    bOui.dataset.reponse = 'oui';
    const bNon = document.createElement('button');
    bNon.type = 'button';
    bNon.className = 'discret';
    bNon.textContent = non;
    bNon.dataset.reponse = 'non';
    boutons.append(bOui, bNon);
    boiteDialogue.append(boutons);
    const retour = document.activeElement;
    return new Promise((fin) => {
      bOui.addEventListener('click', () => boiteDialogue.close('oui'));
      bNon.addEventListener('click', () => boiteDialogue.close('non'));
      boiteDialogue.addEventListener('close', () => {
        boiteDialogue.remove();
        if (dialogue === boiteDialogue) {
          dialogue = null;
        }
        if (retour?.isConnected) {
          retour.focus();
        }
        fin(boiteDialogue.returnValue === 'oui');
      });
      document.body.append(boiteDialogue);
      dialogue = boiteDialogue;
      boiteDialogue.showModal();
      bNon.focus();
    });
  }

  // ---- Export and import ----

  async function exporter() {
    const pages = pagesPropres(vue().pages);
    const images = {};
    const perdues = new Set();
    for (const nom of imagesUtilisees(pages)) {
      try {
        const reponse = await fetch(`/images/${encodeURIComponent(nom)}`);
        if (!reponse.ok) {
          throw new Error(String(reponse.status));
        }
        images[nom] = versBase64(new Uint8Array(await reponse.arrayBuffer()));
      } catch {
        perdues.add(nom);
      }
    }
    for (const p of pages) {
      for (const t of p.touches) {
        if (perdues.has(t.image)) {
          delete t.image;
        }
      }
    }
    const nom = nomFichier(new Date());
    const adresse = URL.createObjectURL(new Blob([texteDeck(pages, images)], { type: 'application/json' }));
    const lien = document.createElement('a');
    lien.href = adresse;
    lien.download = nom;
    lien.hidden = true;
    document.body.append(lien);
    lien.click();
    lien.remove();
    setTimeout(() => URL.revokeObjectURL(adresse), 60000);
    ctx.avis(tr('Deck saved as {}.', nom));
  }

  // The raw picture goes up as the editor sends one; resolves to its name here, or null.
  async function envoyerImage(octets, type) {
    try {
      const reponse = await fetch('/api/reglages/image', {
        method: 'POST',
        headers: { 'X-Admin': ctx.cle, 'Content-Type': type },
        body: octets,
      });
      const donnees = await reponse.json();
      return reponse.ok && NOM_IMAGE.test(donnees?.image ?? '') ? donnees.image : null;
    } catch {
      return null;
    }
  }

  // The pictures go up first, since the check wants them on this computer; a picture that
  // cannot go up leaves its key without one.
  async function preparerImport(deck) {
    const pages = deck.pages;
    const noms = new Map();
    for (const nom of imagesUtilisees(pages)) {
      const octets = Object.hasOwn(deck.images, nom) ? depuisBase64(deck.images[nom]) : null;
      const type = octets && typeImage(octets);
      noms.set(nom, type ? await envoyerImage(octets, type) : null);
    }
    let sansImage = 0;
    for (const p of pages) {
      for (const t of Array.isArray(p?.touches) ? p.touches : []) {
        if (typeof t?.image === 'string' && t.image) {
          const nouveau = noms.get(t.image);
          if (nouveau) {
            t.image = nouveau;
          } else {
            delete t.image;
            sansImage++;
          }
        }
      }
    }
    return sansImage;
  }

  const texteCompte = ({ pages, touches }) => [
    pages === 1 ? tr('1 page') : tr('{} pages', String(pages)),
    touches === 1 ? tr('1 key') : tr('{} keys', String(touches)),
  ].join(', ');

  function importer(fichier) {
    return enFile(async () => {
      ctx.oublierAvis();
      let deck;
      try {
        deck = lireDeck(await fichier.text());
      } catch (e) {
        ctx.avis(e.message, true);
        return;
      }
      const sansImage = await preparerImport(deck);
      // The same rules as a save, and nothing saved yet.
      try {
        await ctx.appeler('/pages', { pages: deck.pages, essai: true });
      } catch (e) {
        ctx.avis(e.message, true);
        return;
      }
      const avant = compter(vue().pages);
      const apres = compter(deck.pages);
      const remplacer = await demander({
        titre: tr('Replace the deck?'),
        texte: tr('The pages of the file “{}” take the place of all the pages here, in one save. Undo brings the present deck back.', fichier.name),
        details: [
          tr('Now: {}', texteCompte(avant)),
          tr('From the file: {}', texteCompte(apres)),
        ],
        note: sansImage ? tr('Keys without their picture: {}. Their pictures could not be brought to this computer.', String(sansImage)) : null,
        oui: tr('Replace the deck'),
        non: tr('Cancel'),
      });
      if (!remplacer) {
        ctx.avis(tr('Nothing was imported.'));
        return;
      }
      await enregistrer(deck.pages, tr('Deck imported. The tablets are up to date.'), () => {
        ctx.ecran.page = 0;
        ctx.choisir(0);
        // App keys are marked once the list of this computer's apps is known.
        ctx.charger('applications').then(() => ctx.dessinerGrille(), () => {});
      });
    });
  }

  function choisirFichier() {
    const champ = document.createElement('input');
    champ.type = 'file';
    champ.accept = 'application/json,.json';
    champ.hidden = true;
    champ.id = 'fichier-deck';
    champ.addEventListener('change', () => {
      const fichier = champ.files?.[0];
      champ.remove();
      if (fichier) {
        importer(fichier);
      }
    });
    $('fichier-deck')?.remove();
    document.body.append(champ);
    champ.click();
  }

  // ---- Dragging ----

  const tuiles = () => [...$('touches').children];
  const onglets = () => [...$('pages').querySelectorAll('.onglet')];

  function commencer(e) {
    if (glisse || dialogue || (e.pointerType === 'mouse' && e.button !== 0) || !e.isPrimary) {
      return;
    }
    const tuile = e.target.closest?.('#touches > button');
    const onglet = e.target.closest?.('#pages .onglet');
    let depart = null;
    if (tuile) {
      const place = tuiles().indexOf(tuile);
      if (place >= 0 && ctx.toucheA(place)) {
        depart = { sorte: 'touche', page: ctx.ecran.page, place };
      }
    } else if (onglet) {
      depart = { sorte: 'page', page: onglets().indexOf(onglet) };
    }
    if (!depart || depart.page < 0) {
      return;
    }
    glisse = {
      ...depart,
      id: e.pointerId,
      x: e.clientX,
      y: e.clientY,
      seuil: e.pointerType === 'touch' ? SEUIL_DOIGT : SEUIL_GLISSER,
      actif: false,
      cible: null,
      fantome: null,
    };
  }

  function source() {
    return glisse.sorte === 'touche' ? tuiles()[glisse.place] : onglets()[glisse.page];
  }

  function activer(e) {
    glisse.actif = true;
    const element = source();
    const boite = element.getBoundingClientRect();
    glisse.decalage = { x: e.clientX - boite.left, y: e.clientY - boite.top };
    const fantome = document.createElement('div');
    fantome.setAttribute('aria-hidden', 'true');
    if (glisse.sorte === 'touche') {
      const t = ctx.toucheA(glisse.place);
      fantome.className = `fantome touche ${t.couleur}`;
      fantome.textContent = t.libelle;
      // The name at the size the key shows it, fitted to its box.
      const nom = element.querySelector('.nom');
      if (nom) {
        fantome.style.fontSize = getComputedStyle(nom).fontSize;
      }
    } else {
      fantome.className = 'fantome page';
      fantome.textContent = nomPage(glisse.page);
    }
    fantome.style.width = `${boite.width}px`;
    fantome.style.height = `${boite.height}px`;
    document.body.append(fantome);
    glisse.fantome = fantome;
    document.documentElement.classList.add('glisser');
    marquer();
  }

  // Where the pointer would drop: a slot or a page tab, with what it would do there.
  function cibleSous(x, y) {
    const sous = document.elementFromPoint(x, y);
    const tuile = sous?.closest?.('#touches > button');
    const onglet = sous?.closest?.('#pages .onglet');
    if (glisse.sorte === 'touche') {
      if (tuile) {
        const place = tuiles().indexOf(tuile);
        return place === glisse.place ? null : { sorte: 'touche', place };
      }
      if (onglet) {
        const page = onglets().indexOf(onglet);
        if (page === glisse.page) {
          return null;
        }
        return { sorte: 'page', page, plein: placeLibre(vue().pages[page]) < 0 };
      }
      return null;
    }
    if (onglet) {
      const page = onglets().indexOf(onglet);
      return page === glisse.page ? null : { sorte: 'page', page };
    }
    return null;
  }

  // The classes that show the dragged element and the target, drawn again after a redraw.
  function marquer() {
    for (const el of [...tuiles(), ...onglets()]) {
      el.classList.remove('glissee', 'cible', 'pleine');
    }
    if (!glisse?.actif) {
      return;
    }
    source()?.classList.add('glissee');
    const c = glisse.cible;
    const element = c && (c.sorte === 'touche' ? tuiles()[c.place] : onglets()[c.page]);
    element?.classList.add('cible');
    if (c?.plein) {
      element?.classList.add('pleine');
    }
  }

  function suivre(e) {
    if (!glisse || e.pointerId !== glisse.id) {
      return;
    }
    if (!glisse.actif) {
      if (Math.hypot(e.clientX - glisse.x, e.clientY - glisse.y) < glisse.seuil) {
        return;
      }
      activer(e);
    }
    e.preventDefault();
    glisse.fantome.style.transform =
      `translate(${e.clientX - glisse.decalage.x}px, ${e.clientY - glisse.decalage.y}px)`;
    glisse.cible = cibleSous(e.clientX, e.clientY);
    marquer();
  }

  function finir() {
    const fini = glisse;
    glisse = null;
    fini?.fantome?.remove();
    document.documentElement.classList.remove('glisser');
    marquer();
    return fini;
  }

  // The click that ends a drag would select the slot it started from.
  function avalerClic() {
    const avaler = (e) => {
      e.stopPropagation();
      e.preventDefault();
    };
    window.addEventListener('click', avaler, { capture: true, once: true });
    setTimeout(() => window.removeEventListener('click', avaler, { capture: true }), 0);
  }

  function lacher(e) {
    if (!glisse || e.pointerId !== glisse.id) {
      return;
    }
    if (glisse.actif) {
      glisse.cible = cibleSous(e.clientX, e.clientY);
    }
    const fini = finir();
    if (!fini.actif) {
      return;
    }
    avalerClic();
    const c = fini.cible;
    if (!c) {
      return;
    }
    const de = { page: fini.page, place: fini.place };
    if (fini.sorte === 'page') {
      changerOrdre(fini.page, c.page);
    } else if (c.sorte === 'touche') {
      deplacerVers(de, { page: fini.page, place: c.place }, false);
    } else {
      deplacerVersPage(de, c.page, false, false);
    }
  }

  function annulerGlisse(e) {
    if (glisse && (!e || e.pointerId === glisse.id)) {
      const actif = glisse.actif;
      finir();
      if (actif && e === undefined) {
        ctx.avis(tr('Move cancelled.'));
      }
    }
  }

  // ---- Keyboard ----

  const dansUnChamp = (el) => !!el?.closest?.('input, select, textarea, [contenteditable], dialog');

  function clavier(e) {
    if (glisse && e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      annulerGlisse();
      return;
    }
    if (e.defaultPrevented || dialogue || !vue() || dansUnChamp(e.target)) {
      return;
    }
    const commande = ctx.surMac() ? e.metaKey && !e.ctrlKey : e.ctrlKey && !e.metaKey;
    const lettre = e.key.length === 1 ? e.key.toLowerCase() : '';
    if (commande && !e.altKey) {
      if (lettre === 'z' || (lettre === 'y' && !ctx.surMac())) {
        e.preventDefault();
        pas(lettre === 'y' || e.shiftKey ? 1 : -1);
        return;
      }
      if (lettre === 'c' && !e.shiftKey && !String(window.getSelection?.() ?? '')) {
        if (copierSelection()) {
          e.preventDefault();
        }
        return;
      }
      if (lettre === 'v' && !e.shiftKey) {
        e.preventDefault();
        coller(dansLaGrille());
        return;
      }
      return;
    }
    if (!e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) {
      return;
    }
    const place = ctx.ecran.place;
    const page = ctx.ecran.page;
    if (e.key === 'PageUp' || e.key === 'PageDown') {
      e.preventDefault();
      if (!ctx.toucheA(place)) {
        return;
      }
      const cible = page + (e.key === 'PageUp' ? -1 : 1);
      if (cible < 0 || cible >= vue().pages.length) {
        ctx.avis(e.key === 'PageUp' ? tr('This is the first page.') : tr('This is the last page.'), true);
        return;
      }
      deplacerVersPage({ page, place }, cible, true, dansLaGrille());
      return;
    }
    if (e.key.startsWith('Arrow')) {
      // Alt with an arrow is also the browser's Back and Forward.
      e.preventDefault();
      if (!ctx.toucheA(place)) {
        return;
      }
      const vers = voisine(place, e.key);
      if (vers < 0) {
        ctx.avis(tr('The key is at the edge of the page.'), true);
        return;
      }
      deplacerVers({ page, place }, { page, place: vers }, dansLaGrille());
    }
  }

  // ---- The toolbar ----

  function bouton(texte, geste, action, inactif = false, titre = '') {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'discret';
    b.textContent = texte;
    b.dataset.geste = geste;
    if (titre) {
      b.title = titre;
    }
    if (inactif) {
      b.setAttribute('aria-disabled', 'true');
    }
    b.addEventListener('click', () => {
      if (b.getAttribute('aria-disabled') !== 'true') {
        action();
      }
    });
    return b;
  }

  function aide(texte) {
    const p = document.createElement('p');
    p.className = 'aide';
    p.textContent = texte;
    return p;
  }

  function dessinerOutils() {
    const barre = $('arrangement');
    if (!barre) {
      return;
    }
    const focus = barre.contains(document.activeElement) ? document.activeElement.dataset.geste : null;
    const commande = ctx.surMac() ? 'Cmd' : 'Ctrl';
    const page = ctx.ecran.page;
    const n = vue().pages.length;
    const touche = !!ctx.toucheA(ctx.ecran.place);
    barre.replaceChildren(
      bouton(tr('Undo'), 'annuler', () => pas(-1), !histoire.peut(-1), `${commande} + Z`),
      bouton(tr('Redo'), 'refaire', () => pas(1), !histoire.peut(1), `${commande} + ${tr('Shift')} + Z`),
      bouton(tr('Duplicate'), 'dupliquer', dupliquer, !touche),
      ...(n > 1 ? [
        bouton(tr('Move page left'), 'gauche', () => changerOrdre(page, page - 1), page === 0),
        bouton(tr('Move page right'), 'droite', () => changerOrdre(page, page + 1), page === n - 1),
      ] : []),
      bouton(tr('Export the deck'), 'exporter', () => enFile(exporter)),
      bouton(tr('Import a deck…'), 'importer', choisirFichier),
    );
    $('aide-arrangement')?.replaceChildren(
      aide(tr('Drag a key onto another slot or a page tab to move it, or select it and press {} with an arrow, Page Up or Page Down.', ctx.surMac() ? 'Option' : 'Alt')),
      aide(tr('Copy and paste a key with {}.', `${commande} + C, ${commande} + V`)),
    );
    if (focus) {
      barre.querySelector(`[data-geste="${focus}"]`)?.focus();
    }
  }

  // App keys whose app this computer lacks, and Home Assistant keys without a connection,
  // stay as they are, marked.
  function marques() {
    const apps = ctx.serveur.applications;
    tuiles().forEach((tuile, n) => {
      const t = ctx.toucheA(n);
      let raison = '';
      if (t?.action?.type === 'application' && apps && !apps.some((a) => a.chemin === t.action.chemin)) {
        raison = tr('This app is not on this computer.');
      } else if (t?.action?.type === 'maison' && !vue().maison?.url) {
        raison = tr('Home Assistant is not connected.');
      }
      if (!raison) {
        return;
      }
      const marque = document.createElement('span');
      marque.className = 'marque';
      marque.title = raison;
      tuile.setAttribute('aria-description', raison);
      tuile.append(marque);
    });
  }

  function apresGrille() {
    if (!ctx) {
      return;
    }
    marques();
    dessinerOutils();
    if (glisse?.actif) {
      marquer();
    }
  }

  function brancher(contexte) {
    ctx = contexte;
    histoire.depart(vue().pages);
    const touches = $('touches');
    const pages = $('pages');
    for (const zone of [touches, pages]) {
      zone.addEventListener('pointerdown', commencer);
      // A picture on a key would start the browser's own drag of the image.
      zone.addEventListener('dragstart', (e) => e.preventDefault());
    }
    window.addEventListener('pointermove', suivre, { passive: false });
    window.addEventListener('pointerup', lacher);
    window.addEventListener('pointercancel', annulerGlisse);
    window.addEventListener('blur', () => annulerGlisse());
    window.addEventListener('keydown', clavier, { capture: true });
  }

  // The saves that reglages.js makes itself are arrangements too.
  function noter(pages) {
    if (ctx) {
      histoire.noter(pages);
    }
  }

  window.arrangement = {
    // The pure part, also for the tests.
    placeLibre, deplacer, voisine, versPage, copier, poser, deplacerPage, memesPages, Histoire,
    compter, lireDeck, texteDeck, nomFichier, typeImage, versBase64, depuisBase64, pagesPropres,
    // The page's hooks.
    brancher, apresGrille, noter,
  };
})();
